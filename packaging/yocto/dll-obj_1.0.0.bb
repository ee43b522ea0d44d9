SUMMARY = "The service's DLL database"
DESCRIPTION = "A shared library with a C interface that opens the shared objects a \
service names, resolves the functions it wants from each and guards every object's \
addresses with a reader/writer lock."
# The project states no license yet: CLOSED until it does, then its name and
# LIC_FILES_CHKSUM.
LICENSE = "CLOSED"

# The source tree this recipe ships in (its packaging/yocto/); a recipe kept
# in a layer names the sources in SRC_URI instead.
inherit cmake externalsrc
EXTERNALSRC = "${THISDIR}/../.."
EXTERNALSRC_BUILD = "${WORKDIR}/build"

EXTRA_OECMAKE = "-DDLL_OBJ_BUILD_TESTS=OFF -DDLL_OBJ_BUILD_EXAMPLES=OFF -DDLL_OBJ_BUILD_BENCHMARKS=OFF"

# The library links glibc's versioned symbols.
COMPATIBLE_HOST:libc-musl = "null"
