# The main window with real widgets and the real Qt WebEngine (offscreen).
ft_add_test(main_window_tests QT_MAIN
    SOURCES app/MainWindowTest.cpp app/WidgetTestMain.cpp
    LIBS ft_main_window ft_test_peers)
add_dependencies(main_window_tests freshtrack-elv)
