option(FT_FUZZ "Build the libFuzzer targets of the logic libraries (needs clang)" OFF)
if(FT_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "FT_FUZZ needs clang as the C++ compiler (libFuzzer is part of clang), "
            "not ${CMAKE_CXX_COMPILER_ID}: configure with CC=clang CXX=clang++ in a fresh build folder")
    endif()
    if(FT_SANITIZE OR FT_TSAN)
        message(FATAL_ERROR "FT_FUZZ brings its own sanitizers; switch FT_SANITIZE and FT_TSAN off")
    endif()
    # Fuzzing needs the logic libraries only: no desktop parts, tests or benchmarks.
    set(FT_GUI OFF)
    set(FT_BUILD_TESTS OFF)
    set(FT_BUILD_BENCH OFF)
endif()

# One interface target carries the language level, warnings and hardening; every target links it.
add_library(ft_options INTERFACE)
target_compile_features(ft_options INTERFACE cxx_std_20)
target_include_directories(ft_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(ft_options INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wformat -Wformat-security
    -fstack-protector-strong -fno-strict-aliasing)
target_compile_definitions(ft_options INTERFACE _GLIBCXX_ASSERTIONS
    $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
target_link_options(ft_options INTERFACE -Wl,-z,relro -Wl,-z,now)
if(FT_WERROR)
    target_compile_options(ft_options INTERFACE -Werror)
endif()
if(FT_SANITIZE AND FT_TSAN)
    message(FATAL_ERROR "FT_SANITIZE and FT_TSAN cannot be combined")
endif()
if(FT_TSAN)
    # Inline library code compiled into our programs stays theirs (hidden): exported, it would
    # also serve the browser engine's threads, which the sanitizer would then watch without
    # seeing how they synchronise.
    target_compile_options(ft_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer
        -fvisibility-inlines-hidden)
    target_link_options(ft_options INTERFACE -fsanitize=thread)
endif()
if(FT_SANITIZE)
    target_compile_options(ft_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
        -fno-sanitize-recover=all)
    target_link_options(ft_options INTERFACE -fsanitize=address,undefined)
endif()
if(FT_FUZZ)
    # Every library gets the fuzzer's coverage hooks and both sanitizers; each fuzzer links
    # libFuzzer itself (tests/fuzz).
    target_compile_options(ft_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
        -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(ft_options INTERFACE -fsanitize=address,undefined)
endif()

# Registers one test executable with CTest. Each test has a log folder of its own, so that tests
# run side by side (ctest -j) never read each other's lines.
#   QT_MAIN  the sources bring their own main (a Qt application on the offscreen platform)
#   DBUS     the test runs on a private session bus of its own (dbus-run-session)
#   AUTOMOC  the sources hold Qt objects
function(ft_add_test name)
    cmake_parse_arguments(T "QT_MAIN;DBUS;AUTOMOC" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest ft_options)
    if(NOT T_QT_MAIN)
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    if(T_AUTOMOC)
        set_target_properties(${name} PROPERTIES AUTOMOC ON)
    endif()
    # g++ 12 reports false positives for std::string in table initialisers at -O2.
    target_compile_options(${name} PRIVATE -Wno-maybe-uninitialized -Wno-restrict)
    if(T_DBUS)
        # Each run gets its own bus, so tests neither need nor disturb the user's session.
        find_program(FT_DBUS_RUN_SESSION dbus-run-session REQUIRED)
        add_test(NAME ${name} COMMAND ${FT_DBUS_RUN_SESSION} -- $<TARGET_FILE:${name}>)
    else()
        add_test(NAME ${name} COMMAND ${name})
    endif()
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "FT_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data;FT_BUILD_DIR=${PROJECT_BINARY_DIR};QT_QPA_PLATFORM=offscreen;QTWEBENGINE_DISABLE_SANDBOX=1;XDG_STATE_HOME=${PROJECT_BINARY_DIR}/test-state/${name};LC_ALL=ja_JP.UTF-8"
        TIMEOUT 300)
    if(FT_TSAN)
        # Qt and its browser engine are not built with the sanitizer: tests/tsan.supp keeps out
        # what is seen inside them alone; any other report ends the test with a failure.
        set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
            "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1")
    endif()
    if(T_QT_MAIN AND FT_SANITIZE)
        # Qt WebEngine's own engine frees some objects through a base type and keeps caches
        # for the life of the process; our code in these tests is still checked for the rest.
        set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
            "ASAN_OPTIONS=new_delete_type_mismatch=0:detect_leaks=0:abort_on_error=1")
    endif()
endfunction()
