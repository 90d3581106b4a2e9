# Floors for the desktop agent's memory and start time: a bare Qt tray process and a bare Qt
# WebEngine view, run beside the agent by scripts/bench-desktop.sh.
find_package(Qt6 REQUIRED COMPONENTS Widgets WebEngineWidgets)

add_executable(ft_bare_tray ${PROJECT_SOURCE_DIR}/tests/bench/BareTray.cpp)
target_link_libraries(ft_bare_tray PRIVATE Qt6::Widgets ft_options)

add_executable(ft_bare_webview ${PROJECT_SOURCE_DIR}/tests/bench/BareWebView.cpp ${PROJECT_SOURCE_DIR}/app/EventLog.cpp)
target_link_libraries(ft_bare_webview PRIVATE Qt6::Widgets Qt6::WebEngineWidgets ft_options)
