################################################################################
#
# dll_obj
#
################################################################################

DLL_OBJ_VERSION = 1.0.0
# The source tree these files ship in (its packaging/buildroot/dll_obj/); a
# copy kept elsewhere names the sources' location or release tarball instead.
DLL_OBJ_SITE = $(DLL_OBJ_PKGDIR)/../../..
DLL_OBJ_SITE_METHOD = local
# No DLL_OBJ_LICENSE: the project states no license yet.
DLL_OBJ_INSTALL_STAGING = YES
DLL_OBJ_CONF_OPTS = -DDLL_OBJ_BUILD_TESTS=OFF -DDLL_OBJ_BUILD_EXAMPLES=OFF -DDLL_OBJ_BUILD_BENCHMARKS=OFF

$(eval $(cmake-package))
