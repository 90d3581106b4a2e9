# Pop-up help and the about box. The help files are written by tests/tools/make_chm.py.
target_compile_definitions(gui_tests PRIVATE FT_MAKE_CHM="${PROJECT_SOURCE_DIR}/tests/tools/make_chm.py")

ft_add_test(about_tests QT_MAIN SOURCES app/DlgAboutTest.cpp app/WidgetTestMain.cpp LIBS ft_help_gui)
target_compile_definitions(about_tests PRIVATE FT_PROJECT_VERSION="${PROJECT_VERSION}")
ft_embed_version(about_tests "TestProgram")
