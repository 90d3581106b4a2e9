# Embeds a version record in an executable's own file, in the section ".ftversion", so that
# the about box can read it back from the file by path.
function(ft_embed_version target internal_name)
    set(lang_cp "041103A4") # Japanese, code page 932
    set(record "FTVERSION 1\\n\\\\VarFileInfo\\\\Translation=${lang_cp}\\n")
    string(APPEND record "\\\\StringFileInfo\\\\${lang_cp}\\\\InternalName=${internal_name}\\n")
    string(APPEND record "\\\\StringFileInfo\\\\${lang_cp}\\\\FileVersion=${PROJECT_VERSION}\\n")
    # The holder is the licence's, so that the about box says what the licence says.
    file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" copyright REGEX "^Copyright " LIMIT_COUNT 1)
    string(APPEND record "\\\\StringFileInfo\\\\${lang_cp}\\\\LegalCopyright=${copyright}\\n")
    string(MAKE_C_IDENTIFIER "${target}" symbol)
    set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}_version_record.cpp")
    file(WRITE "${source}.in"
        "// Generated: the version record of ${target}.\n"
        "extern \"C\" __attribute__((section(\".ftversion\"), used, aligned(1)))\n"
        "const char ft_version_record_${symbol}[] = \"${record}\";\n")
    configure_file("${source}.in" "${source}" COPYONLY)
    target_sources(${target} PRIVATE "${source}")
endfunction()
