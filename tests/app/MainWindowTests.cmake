# The main window with real widgets and the real Qt WebEngine (offscreen).
ft_add_test(main_window_tests QT_MAIN
    SOURCES app/MainWindowTest.cpp app/WidgetTestMain.cpp
    LIBS ft_main_window ft_test_peers)
add_dependencies(main_window_tests freshtrack-elv freshtrack-browser)

# The automation object with the real dialog, and the program itself, on a private bus.
add_executable(agent_tests app/AgentTest.cpp app/WidgetTestMain.cpp)
target_link_libraries(agent_tests PRIVATE ft_main_window ft_test_peers GTest::gtest ft_options)
target_compile_options(agent_tests PRIVATE -Wno-maybe-uninitialized -Wno-restrict)
set_target_properties(agent_tests PROPERTIES AUTOMOC ON)
add_dependencies(agent_tests freshtrack freshtrack-elv freshtrack-browser)
add_test(NAME agent_tests COMMAND ${FT_DBUS_RUN_SESSION} -- $<TARGET_FILE:agent_tests>)
set_tests_properties(agent_tests PROPERTIES
    ENVIRONMENT "FT_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data;FT_BUILD_DIR=${PROJECT_BINARY_DIR};QT_QPA_PLATFORM=offscreen;QTWEBENGINE_DISABLE_SANDBOX=1"
    TIMEOUT 300)
if(FT_SANITIZE)
    set_property(TEST agent_tests APPEND PROPERTY ENVIRONMENT
        "ASAN_OPTIONS=new_delete_type_mismatch=0:detect_leaks=0:abort_on_error=1")
endif()
