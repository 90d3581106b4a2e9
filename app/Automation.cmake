# The automation object on the session bus, and its tests on a private bus.
find_package(Qt6 REQUIRED COMPONENTS Core DBus)

add_library(ft_automation STATIC
    ${CMAKE_CURRENT_LIST_DIR}/AutomationService.cpp ${CMAKE_CURRENT_LIST_DIR}/AutomationService.h)
set_target_properties(ft_automation PROPERTIES AUTOMOC ON)
target_link_libraries(ft_automation PUBLIC Qt6::Core Qt6::DBus ft_options)

if(FT_BUILD_TESTS)
    # Each run gets its own bus, so tests neither need nor disturb the user's session.
    find_program(FT_DBUS_RUN_SESSION dbus-run-session REQUIRED)
    add_executable(automation_tests ${PROJECT_SOURCE_DIR}/tests/app/AutomationTest.cpp)
    # The test file brings its own main (it needs a QCoreApplication).
    target_link_libraries(automation_tests PRIVATE ft_automation GTest::gtest ft_options)
    target_compile_options(automation_tests PRIVATE -Wno-maybe-uninitialized -Wno-restrict)
    add_test(NAME automation_tests
        COMMAND ${FT_DBUS_RUN_SESSION} -- $<TARGET_FILE:automation_tests>)
    set_tests_properties(automation_tests PROPERTIES
        ENVIRONMENT "FT_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data;FT_BUILD_DIR=${PROJECT_BINARY_DIR};QT_QPA_PLATFORM=offscreen;QTWEBENGINE_DISABLE_SANDBOX=1"
        TIMEOUT 300)
endif()
