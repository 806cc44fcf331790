/* The ODBC library a client loads at run time (dlopen into `manager`): a driver manager, or the driver
 * itself for a client that calls it without one; and its functions by name. */
#pragma once

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

static void* manager;

/* A function of the loaded library; one it lacks ends the client with status 3. */
static void* Resolve(const char* name) {
  void* symbol = dlsym(manager, name);
  if (symbol == NULL) {
    fprintf(stderr, "missing %s in the ODBC library\n", name);
    exit(3);
  }
  return symbol;
}

/* The library's function `name`, typed as sql.h and sqlext.h (included before this) declare it. */
#define MANAGER_FUNCTION(name) ((__typeof__(&name))Resolve(#name))
