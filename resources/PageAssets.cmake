# Page asset writers and the pictures they write.
#
# Run as a script (cmake -DPICTURES_DIR=... -DOUTPUT=... -P PageAssets.cmake) this file turns
# the pictures into a C++ source; included from the build, it sets up that step and the library.

if(CMAKE_SCRIPT_MODE_FILE)
    set(source "// Generated from ${PICTURES_DIR} at build time; do not edit.\n#include <cstddef>\n\nnamespace ft::pictures {\n")
    foreach(pair "kIcon;icon.ppm" "kLogo;logo.ppm")
        list(GET pair 0 symbol)
        list(GET pair 1 file)
        file(READ "${PICTURES_DIR}/${file}" hex HEX)
        string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])"
               "\\1\n" hex "${hex}")
        string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
        string(APPEND source
            "extern const unsigned char ${symbol}[];\nextern const std::size_t ${symbol}Size;\n"
            "const unsigned char ${symbol}[] = {\n${bytes}\n};\n"
            "const std::size_t ${symbol}Size = sizeof ${symbol};\n\n")
    endforeach()
    string(APPEND source "} // namespace ft::pictures\n")
    file(WRITE "${OUTPUT}" "${source}")
    return()
endif()

set(FT_PICTURES_DIR ${PROJECT_SOURCE_DIR}/resources/pictures CACHE INTERNAL "")
set(FT_PICTURES_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/PagePictures.cpp)
add_custom_command(
    OUTPUT ${FT_PICTURES_SOURCE}
    COMMAND ${CMAKE_COMMAND} -DPICTURES_DIR=${FT_PICTURES_DIR} -DOUTPUT=${FT_PICTURES_SOURCE}
            -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS ${FT_PICTURES_DIR}/icon.ppm ${FT_PICTURES_DIR}/logo.ppm ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Embedding the page pictures"
    VERBATIM)

add_library(ft_page_assets STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/PageAsset.cpp
    ${FT_PICTURES_SOURCE})
target_link_libraries(ft_page_assets PUBLIC ft_resources ft_platform ft_options)
