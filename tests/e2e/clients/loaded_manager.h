/* The driver manager a client loads at run time (dlopen into `manager`), and its functions by name. */
#pragma once

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

static void* manager;

/* A function of the loaded manager; one it lacks ends the client with status 3. */
static void* Resolve(const char* name) {
  void* symbol = dlsym(manager, name);
  if (symbol == NULL) {
    fprintf(stderr, "missing %s in the driver manager\n", name);
    exit(3);
  }
  return symbol;
}

/* The manager's function `name`, typed as sql.h and sqlext.h (included before this) declare it. */
#define MANAGER_FUNCTION(name) ((__typeof__(&name))Resolve(#name))
