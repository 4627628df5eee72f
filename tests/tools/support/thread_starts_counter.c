/* Preloaded into a program under test: counts every thread the process
 * starts (the program's own, its libraries' and its dependencies') and
 * writes the count, at exit, to the file named by
 * KESTRO_TEST_THREAD_STARTS_FILE. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>

typedef int (*CREATE)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static atomic_int g_starts;

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* argument) {
  static CREATE real;
  if (real == NULL) real = (CREATE)dlsym(RTLD_NEXT, "pthread_create");
  atomic_fetch_add(&g_starts, 1);
  return real(thread, attr, start, argument);
}

__attribute__((destructor)) static void write_count(void) {
  const char* file = getenv("KESTRO_TEST_THREAD_STARTS_FILE");
  if (file == NULL) return;
  FILE* out = fopen(file, "w");
  if (out == NULL) return;
  fprintf(out, "%d\n", atomic_load(&g_starts));
  fclose(out);
}
