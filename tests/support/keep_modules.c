/* keep_modules.c: preloaded into the sanitized program so that the libraries SDL and the GL
 * loader dlopen stay loaded until exit, where LeakSanitizer can still name the library each
 * leaked block came from. */
int dlclose(void* handle)
{
    (void)handle;
    return 0;
}
