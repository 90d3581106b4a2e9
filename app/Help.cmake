# Pop-up help from the compiled help file, read with chmlib; every dialog asks for it on F1.
find_library(CHM_LIB chm REQUIRED)
find_path(CHM_INCLUDE chm_lib.h REQUIRED)
target_sources(ft_gui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/HelpFile.cpp)
target_include_directories(ft_gui PRIVATE ${CHM_INCLUDE})
target_link_libraries(ft_gui PUBLIC ft_app_core ${CHM_LIB})

# The about box.
add_library(ft_help_gui STATIC ${CMAKE_CURRENT_LIST_DIR}/DlgAbout.cpp)
target_link_libraries(ft_help_gui PUBLIC ft_gui ft_app_core ft_config)
