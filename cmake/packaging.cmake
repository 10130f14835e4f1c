# Installation and the Debian package. The binary and its two configuration templates live
# together in lib/qk-vorn (the tool finds its configuration beside the resolved executable);
# bin/qk-vorn is a symbolic link to it. The man page and the bash completion are generated from
# the built tool, so they always list what it accepts.

# Installing builds only what it installs (make install and make package build those targets
# first), not every test program.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(QK_LIB_DIR lib/qk-vorn)
install(TARGETS qk-vorn RUNTIME DESTINATION ${QK_LIB_DIR})
install(CODE "
  # file(INSTALL) puts DESTDIR in front by itself; the existence check must do it.
  set(dir \"\${CMAKE_INSTALL_PREFIX}/${QK_LIB_DIR}\")
  foreach(cfg config.ini advanced_config.ini)
    # An operator's own configuration is never replaced.
    if(NOT EXISTS \"\$ENV{DESTDIR}\${dir}/\${cfg}\")
      file(INSTALL \"${CMAKE_SOURCE_DIR}/config/\${cfg}\" DESTINATION \"\${dir}\"
           PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  endforeach()
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(CREATE_LINK \"../${QK_LIB_DIR}/qk-vorn\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/qk-vorn\" SYMBOLIC)
")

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
            --version-string=${QK_VERSION} --output=${QK_MAN} ${CMAKE_BINARY_DIR}/man-source/qk-vorn
    DEPENDS qk-vorn ${CMAKE_SOURCE_DIR}/scripts/help-for-man.sh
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
# dpkg keeps an operator's edited configuration on upgrade.
file(WRITE ${CMAKE_BINARY_DIR}/conffiles "/usr/${QK_LIB_DIR}/config.ini\n/usr/${QK_LIB_DIR}/advanced_config.ini\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
