# Hand-off files, installer processes, the elevated launch and the helper program.
add_library(ft_install_support STATIC
    ${CMAKE_CURRENT_LIST_DIR}/HandOffFiles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/InstallerProcess.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ElevatedLaunch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UpdaterHelper.cpp)
target_link_libraries(ft_install_support PUBLIC ft_platform ft_transfer ft_options)

# The helper lies beside the agent, where the agent looks for it.
# With "-config" it shows the settings dialog (settings/ is added later; names resolve then).
add_executable(freshtrack-elv ${CMAKE_CURRENT_LIST_DIR}/HelperMain.cpp)
target_link_libraries(freshtrack-elv PRIVATE ft_install_support ft_settings_dialog ft_config ft_options)
set_target_properties(freshtrack-elv PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/app)

if(FT_BUILD_TESTS)
    ft_add_test(install_tests
        SOURCES ${PROJECT_SOURCE_DIR}/tests/install/HandOffFilesTest.cpp
                ${PROJECT_SOURCE_DIR}/tests/install/UpdaterHelperTest.cpp
        LIBS ft_install_support)
    add_dependencies(install_tests freshtrack-elv)
endif()
