# What `cmake --install` puts where: the programs, the desktop entries, the D-Bus activation
# file, the polkit action for the helper, the icons and the page assets in the all-users data
# folder. Configure packages with -DCMAKE_INSTALL_PREFIX=/usr so that the autostart entry lands
# in /etc/xdg/autostart and the data folder in /var/lib.
include(GNUInstallDirs)

# Desktops start what lies in /etc/xdg/autostart (and the folders of $XDG_CONFIG_DIRS), not
# under another prefix's etc.
if(NOT CMAKE_INSTALL_FULL_SYSCONFDIR STREQUAL "/etc")
    message(WARNING "The autostart entry will be installed to ${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart, "
        "which desktops do not search: the agent will not start at login. Configure with "
        "-DCMAKE_INSTALL_PREFIX=/usr (or -DCMAKE_INSTALL_SYSCONFDIR=/etc) for that.")
endif()
message(STATUS "The all-users data folder: ${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/Veltrax/Freshtrack")

set(FT_DESKTOP_DIR ${PROJECT_SOURCE_DIR}/resources/desktop)
set(FT_SYSTEMD_DIR ${PROJECT_SOURCE_DIR}/resources/systemd)

# The page assets, written at build time by the writers the agent itself uses at start.
add_executable(ft-write-page-assets ${FT_DESKTOP_DIR}/WritePageAssets.cpp)
target_link_libraries(ft-write-page-assets PRIVATE ft_page_assets ft_options)
set(FT_PAGE_ASSET_DIR ${PROJECT_BINARY_DIR}/page-assets)
set(FT_PAGE_ASSET_FILES ${FT_PAGE_ASSET_DIR}/update.css ${FT_PAGE_ASSET_DIR}/icon.bmp ${FT_PAGE_ASSET_DIR}/logo.bmp)
add_custom_command(
    OUTPUT ${FT_PAGE_ASSET_FILES}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${FT_PAGE_ASSET_DIR}
    COMMAND ft-write-page-assets ${FT_PAGE_ASSET_DIR}
    DEPENDS ft-write-page-assets
    COMMENT "Writing the page assets"
    VERBATIM)
add_custom_target(ft_page_asset_files ALL DEPENDS ${FT_PAGE_ASSET_FILES})

foreach(program freshtrack freshtrack-elv freshtrack-tool)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
endforeach()

# The page browser module, which the agent loads from lib/freshtrack/ beside its bin/.
install(TARGETS freshtrack-browser LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/freshtrack)

install(FILES ${FT_DESKTOP_DIR}/freshtrack.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The common settings profile as shipped: the agent checks weekly on its own (without the key it
# never would). It is put into the all-users folder only where none is, so an administrator's
# settings stay on reinstall and upgrade (the package's maintainer scripts do so on configure).
install(FILES ${FT_DESKTOP_DIR}/Freshtrack.INI DESTINATION ${CMAKE_INSTALL_DATADIR}/freshtrack)

# The icons at every size the desktop asks for, and scalable (resources/icons/make_icons.py).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${FT_DESKTOP_DIR}/com.veltrax.freshtrack.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The rest depends on the prefix given at install time (`cmake --install --prefix`): the D-Bus
# service, the unattended service and the polkit action name the installed programs by absolute path, and with the
# prefix /usr the autostart entry goes to /etc and the data folder to /var, as GNUInstallDirs
# has it. file(INSTALL) adds DESTDIR and records the files in the install manifest.
set(FT_DESKTOP_STAGE ${PROJECT_BINARY_DIR}/desktop-install)
set(ft_install_code [==[
    function(ft_install_dir out dir usr_dir)
        if(IS_ABSOLUTE "${dir}")
            set(${out} "${dir}" PARENT_SCOPE)
        elseif(usr_dir AND CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$")
            set(${out} "${usr_dir}" PARENT_SCOPE)
        else()
            set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
        endif()
    endfunction()
    ft_install_dir(FT_BINDIR "@CMAKE_INSTALL_BINDIR@" "")
    ft_install_dir(ft_datadir "@CMAKE_INSTALL_DATADIR@" "")
    ft_install_dir(ft_sysconfdir "@CMAKE_INSTALL_SYSCONFDIR@" "/etc")
    ft_install_dir(ft_localstatedir "@CMAKE_INSTALL_LOCALSTATEDIR@" "/var")
    # The agent was built to look for the all-users folder where the configured prefix puts it;
    # another prefix given at install time puts it elsewhere, where the agent does not look.
    if(NOT "${ft_localstatedir}/lib" STREQUAL "@CMAKE_INSTALL_FULL_LOCALSTATEDIR@/lib")
        message(WARNING "The all-users data folder is installed to ${ft_localstatedir}/lib/Veltrax/Freshtrack, "
            "but the agent was built to look in @CMAKE_INSTALL_FULL_LOCALSTATEDIR@/lib/Veltrax/Freshtrack: "
            "configure with -DCMAKE_INSTALL_PREFIX=${CMAKE_INSTALL_PREFIX} and build again, or install "
            "with the configured prefix @CMAKE_INSTALL_PREFIX@.")
    endif()

    configure_file("@FT_DESKTOP_DIR@/VeltraxFreshtrack.Application.service.in"
                   "@FT_DESKTOP_STAGE@/VeltraxFreshtrack.Application.service" @ONLY)
    configure_file("@FT_DESKTOP_DIR@/com.veltrax.freshtrack.policy.in"
                   "@FT_DESKTOP_STAGE@/com.veltrax.freshtrack.policy" @ONLY)
    file(INSTALL "@FT_DESKTOP_STAGE@/VeltraxFreshtrack.Application.service"
         DESTINATION "${ft_datadir}/dbus-1/services")
    file(INSTALL "@FT_DESKTOP_STAGE@/com.veltrax.freshtrack.policy"
         DESTINATION "${ft_datadir}/polkit-1/actions")
    # The unattended installation's service and its daily timer; the package does not enable
    # them, an administrator does (systemctl enable --now freshtrack-unattended.timer).
    ft_install_dir(ft_unitdir "lib/systemd/system" "/lib/systemd/system")
    set(FT_TOOL_PATH "${FT_BINDIR}/freshtrack-tool")
    configure_file("@FT_SYSTEMD_DIR@/freshtrack-unattended.service.in"
                   "@FT_DESKTOP_STAGE@/freshtrack-unattended.service" @ONLY)
    file(INSTALL "@FT_DESKTOP_STAGE@/freshtrack-unattended.service" "@FT_SYSTEMD_DIR@/freshtrack-unattended.timer"
         DESTINATION "${ft_unitdir}")
    file(INSTALL "@FT_DESKTOP_DIR@/freshtrack-autostart.desktop"
         DESTINATION "${ft_sysconfdir}/xdg/autostart" RENAME freshtrack.desktop)

    # The all-users data folder with the page assets; the agent never overwrites them.
    set(ft_common "${ft_localstatedir}/lib/Veltrax/Freshtrack")
    file(INSTALL @FT_PAGE_ASSET_FILES_QUOTED@ DESTINATION "${ft_common}")
    # A staged install (a package) leaves the profile to its maintainer scripts: a file of the
    # package there would be replaced on every upgrade.
    if("$ENV{DESTDIR}" STREQUAL "" AND NOT EXISTS "${ft_common}/Freshtrack.INI")
        file(INSTALL "@FT_DESKTOP_DIR@/Freshtrack.INI" DESTINATION "${ft_common}")
    endif()
    # Members of freshtrack-admins may change the settings for all users. Packagers create the
    # group; when it exists on this system and the install is not staged, it gets the folder.
    if("$ENV{DESTDIR}" STREQUAL "")
        execute_process(COMMAND getent group freshtrack-admins RESULT_VARIABLE ft_no_group OUTPUT_QUIET)
        if(ft_no_group EQUAL 0)
            message(STATUS "Giving freshtrack-admins write access to ${ft_common}")
            execute_process(COMMAND chgrp freshtrack-admins "${ft_common}")
            execute_process(COMMAND chmod 2775 "${ft_common}")
        endif()
    endif()
]==])
list(TRANSFORM FT_PAGE_ASSET_FILES PREPEND "\"" OUTPUT_VARIABLE FT_PAGE_ASSET_FILES_QUOTED)
list(TRANSFORM FT_PAGE_ASSET_FILES_QUOTED APPEND "\"")
list(JOIN FT_PAGE_ASSET_FILES_QUOTED " " FT_PAGE_ASSET_FILES_QUOTED)
string(CONFIGURE "${ft_install_code}" ft_install_code @ONLY)
install(CODE "${ft_install_code}")

# Man pages, from their scdoc sources in docs/man, when scdoc is there (scripts/install-deps.sh
# installs it); the licence beside the other documentation.
find_program(FT_SCDOC scdoc)
if(FT_SCDOC)
    set(ft_man_pages)
    foreach(page freshtrack.1 freshtrack-tool.1 freshtrack-elv.8)
        set(out ${PROJECT_BINARY_DIR}/man/${page})
        add_custom_command(
            OUTPUT ${out}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
            COMMAND sh -c "\"$0\" < \"$1\" > \"$2\"" ${FT_SCDOC} ${PROJECT_SOURCE_DIR}/docs/man/${page}.scd ${out}
            DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page}.scd
            COMMENT "Writing the man page ${page}"
            VERBATIM)
        list(APPEND ft_man_pages ${out})
        string(REGEX REPLACE ".*\\." "" section ${page})
        install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
    endforeach()
    add_custom_target(ft_man_pages ALL DEPENDS ${ft_man_pages})
else()
    message(STATUS "scdoc not found: the man pages are not built")
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/freshtrack)
