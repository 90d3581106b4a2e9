# The settings dialog, which can hand the change to the elevated helper.
add_library(ft_settings_dialog STATIC ${CMAKE_CURRENT_LIST_DIR}/DlgSettings.cpp)
target_link_libraries(ft_settings_dialog PUBLIC ft_settings_gui ft_install_support)
