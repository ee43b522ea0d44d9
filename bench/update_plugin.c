/* The plugin that update_pause installs, built once per version
 * (-DVERSION=1, 2, 3): upd_version answers the version it was built as. */
int upd_version(void);

int upd_version(void) { return VERSION; }
