# The packages a user installs (scripts/package): a .deb and an .rpm of what `cmake --install`
# lays out under /usr, named by each format's convention. Their dependencies are each format's
# own findings from the program's libraries: dpkg-shlibdeps for the .deb, rpmbuild's for the
# .rpm. No maintainer scripts: the distributions' own triggers refresh the desktop's caches of
# entries and icons.
set(NIMBRA_PACKAGE_MAINTAINER "Nimbra <support@${NIMBRA_PRIMARY_DOMAIN}>" CACHE STRING
    "The packages' maintainer (name and address)")

set(CPACK_GENERATOR DEB RPM)
set(CPACK_PACKAGE_NAME nimbra)
set(CPACK_PACKAGE_VENDOR Nimbra)
set(CPACK_PACKAGE_CONTACT "${NIMBRA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Mail, bills and the general ledger in a window of their own")
set(CPACK_PACKAGE_DESCRIPTION
    "Nimbra desktop hosts the Nimbra web application in a native window and
adds what a browser tab cannot: a menu bar, a status icon, a launcher badge,
the default mail handler, sign-in pop-ups, a watched folder of documents, and
native save and print.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://${NIMBRA_PRIMARY_DOMAIN}/")
# CPack installs into its staging folder through DESTDIR with this prefix, so that the desktop
# entry names /usr/bin/nimbra; for the same reason the .rpm cannot be relocated.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE LicenseRef-proprietary)
set(CPACK_RPM_PACKAGE_GROUP Applications/Internet)
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# No debug-information package is made, so no links for one.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none")
# The folders of the file system and of the icon theme are other packages'.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/applications /usr/share/metainfo
    /usr/share/icons /usr/share/icons/hicolor)
foreach(size 32x32 128x128 128x128@2)
  list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
       /usr/share/icons/hicolor/${size} /usr/share/icons/hicolor/${size}/apps)
endforeach()

# Each package's changelog: one entry, this version on its release day, in the format's form.
# The Debian package also carries its copyright file; both go to its staging folder only, so
# that a build registered from source installs neither.
set(CPACK_NIMBRA_DOCS "${PROJECT_BINARY_DIR}/package-docs")
foreach(form "deb;-R" "rpm;+%a %b %d %Y")
  list(GET form 0 format)
  list(GET form 1 date_format)
  execute_process(COMMAND date -u "${date_format}" -d "${NIMBRA_RELEASE_DATE}"
                  OUTPUT_VARIABLE date_${format} OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(WRITE ${CPACK_NIMBRA_DOCS}/changelog
     "nimbra (${PROJECT_VERSION}) stable; urgency=medium\n\n"
     "  * Nimbra desktop ${PROJECT_VERSION}.\n\n"
     " -- ${NIMBRA_PACKAGE_MAINTAINER}  ${date_deb}\n")
file(WRITE ${CPACK_NIMBRA_DOCS}/rpm-changelog
     "* ${date_rpm} ${NIMBRA_PACKAGE_MAINTAINER} - ${PROJECT_VERSION}-${CPACK_RPM_PACKAGE_RELEASE}\n"
     "- Nimbra desktop ${PROJECT_VERSION}.\n")
configure_file(${PROJECT_SOURCE_DIR}/data/copyright ${CPACK_NIMBRA_DOCS}/copyright COPYONLY)
set(CPACK_RPM_CHANGELOG_FILE ${CPACK_NIMBRA_DOCS}/rpm-changelog)
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/package-docs.cmake")

include(CPack)
