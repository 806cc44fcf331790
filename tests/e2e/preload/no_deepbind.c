/* Preloaded into PHP by the PHP tests of a sanitized build. PHP opens its extensions with RTLD_DEEPBIND,
 * which the AddressSanitizer runtime refuses (it would end the process before pdo_odbc is loaded); this
 * dlopen, found ahead of the runtime's, drops that flag and hands the call on. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>

__attribute__((visibility("default"))) void* dlopen(const char* file, int mode) {
  static void* (*next_dlopen)(const char*, int);
  if (next_dlopen == NULL) next_dlopen = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
  return next_dlopen(file, mode & ~RTLD_DEEPBIND);
}
