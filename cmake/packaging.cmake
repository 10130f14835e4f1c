# Installation and the Debian package. The binary lives in lib/qk-vorn, where the tool looks for
# its configuration beside the resolved executable; bin/qk-vorn is a symbolic link to it. The man
# page and the bash completion are generated from the built tool, so they always list what it
# accepts.
#
# Configuration: `make install` puts the two templates beside the binary (never over an existing
# one). The package keeps them in /etc/qk-vorn as configuration files and links them into
# lib/qk-vorn, so the lookup beside the executable finds them there. config.ini may hold the
# account's password: it is installed readable by its owner alone.

# Installing builds only what it installs (make install and make package build those targets
# first), not every test program.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(QK_LIB_DIR lib/qk-vorn)
set(QK_ETC_DIR /etc/qk-vorn)
install(TARGETS qk-vorn RUNTIME DESTINATION ${QK_LIB_DIR})
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(CREATE_LINK \"../${QK_LIB_DIR}/qk-vorn\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/qk-vorn\" SYMBOLIC)
")

# make install: the templates beside the binary. The package leaves this component out.
install(CODE "
  # file(INSTALL) puts DESTDIR in front by itself; the existence check must do it.
  set(dir \"\${CMAKE_INSTALL_PREFIX}/${QK_LIB_DIR}\")
  foreach(cfg config.ini advanced_config.ini)
    set(mode OWNER_READ OWNER_WRITE)
    if(cfg STREQUAL advanced_config.ini)
      list(APPEND mode GROUP_READ WORLD_READ)
    endif()
    # An operator's own configuration is never replaced.
    if(NOT EXISTS \"\$ENV{DESTDIR}\${dir}/\${cfg}\" AND NOT IS_SYMLINK \"\$ENV{DESTDIR}\${dir}/\${cfg}\")
      file(INSTALL \"${CMAKE_SOURCE_DIR}/config/\${cfg}\" DESTINATION \"\${dir}\" PERMISSIONS \${mode})
    endif()
  endforeach()
" COMPONENT templates)

# The package: the configuration in /etc/qk-vorn, linked from beside the binary. Only cpack
# installs this component.
install(FILES ${CMAKE_SOURCE_DIR}/config/config.ini DESTINATION ${QK_ETC_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE COMPONENT conffiles EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/config/advanced_config.ini DESTINATION ${QK_ETC_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT conffiles EXCLUDE_FROM_ALL)
install(CODE "
  foreach(cfg config.ini advanced_config.ini)
    file(CREATE_LINK \"${QK_ETC_DIR}/\${cfg}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QK_LIB_DIR}/\${cfg}\" SYMBOLIC)
  endforeach()
" COMPONENT conffiles EXCLUDE_FROM_ALL)

# The man page from the help text (help2man), and the completion from the tool's own tables.
find_program(QK_HELP2MAN help2man)
set(QK_MAN ${CMAKE_BINARY_DIR}/qk-vorn.1)
set(QK_COMPLETION ${CMAKE_BINARY_DIR}/qk-vorn.bash-completion)
if(QK_HELP2MAN)
  # help2man names the page after the program it runs: the wrapper is called qk-vorn.
  configure_file(${CMAKE_SOURCE_DIR}/scripts/help-for-man.sh ${CMAKE_BINARY_DIR}/man-source/qk-vorn COPYONLY)
  add_custom_command(OUTPUT ${QK_MAN}
    COMMAND ${CMAKE_COMMAND} -E env QK_BIN=$<TARGET_FILE:qk-vorn> ${QK_HELP2MAN} --no-info --no-discard-stderr
            --locale=C.UTF-8 --section=1 "--name=inspection tool for RDMA-connected GPU clusters"
            --version-string=${QK_VERSION} --include=${CMAKE_SOURCE_DIR}/docs/qk-vorn.h2m
            --output=${QK_MAN} ${CMAKE_BINARY_DIR}/man-source/qk-vorn
    DEPENDS qk-vorn ${CMAKE_SOURCE_DIR}/scripts/help-for-man.sh ${CMAKE_SOURCE_DIR}/docs/qk-vorn.h2m
    COMMENT "man page qk-vorn.1")
  add_custom_target(man ALL DEPENDS ${QK_MAN})
  install(FILES ${QK_MAN} DESTINATION share/man/man1)
endif()
add_executable(gen_completion tools/gen_completion.cpp)
target_compile_options(gen_completion PRIVATE ${QK_WARNINGS})
target_link_libraries(gen_completion PRIVATE qk_core)
add_custom_command(OUTPUT ${QK_COMPLETION}
  COMMAND gen_completion > ${QK_COMPLETION}
  DEPENDS gen_completion
  COMMENT "bash completion")
add_custom_target(completion ALL DEPENDS ${QK_COMPLETION})
install(FILES ${QK_COMPLETION} DESTINATION share/bash-completion/completions RENAME qk-vorn)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qk-vorn)
set(CPACK_PACKAGE_VERSION ${QK_VERSION})
set(CPACK_PACKAGE_CONTACT "qk-vorn developers <qk-vorn@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "inspection tool for RDMA-connected GPU clusters")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_STRIP_FILES ON)
# The libraries the binary links (found by dpkg-shlibdeps) and the ssh client it drives.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "openssh-client")
# The files of the package: everything but the templates beside the binary, and the conffiles.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};qk-vorn;Unspecified;/" "${CMAKE_BINARY_DIR};qk-vorn;conffiles;/")
# dpkg keeps an operator's edited configuration, and its mode, across upgrades. The maintainer
# scripts carry an edited configuration of the earlier layout (conffiles in /usr/lib/qk-vorn)
# over to /etc/qk-vorn.
file(WRITE ${CMAKE_BINARY_DIR}/conffiles "${QK_ETC_DIR}/config.ini\n${QK_ETC_DIR}/advanced_config.ini\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/conffiles ${CMAKE_SOURCE_DIR}/cmake/debian/preinst
    ${CMAKE_SOURCE_DIR}/cmake/debian/postinst ${CMAKE_SOURCE_DIR}/cmake/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
