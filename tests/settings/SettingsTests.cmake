# The settings dialog with its real widgets; its Change button runs a script through the real
# helper launch.
ft_add_test(settings_dialog_tests QT_MAIN SOURCES settings/DlgSettingsTest.cpp app/WidgetTestMain.cpp LIBS ft_settings_dialog)
