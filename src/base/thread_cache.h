// base/thread_cache.h -- an object of each thread's own, made at the
// thread's first use and destroyed when the thread ends: what a thread_local
// object is.  MinGW-w64's runtime may free a thread's thread-local storage
// before it runs the destructors of the thread's thread_local objects, which
// then free what they find in freed memory (a crash as a pool's threads end).
// On Windows the object therefore lives on the heap, found through a key of
// the thread library whose destructor deletes it.  Header-only, for the NBT
// library too.
#ifndef CHUNKEDIT_BASE_THREAD_CACHE_H_
#define CHUNKEDIT_BASE_THREAD_CACHE_H_

#ifdef _WIN32
#include <pthread.h>
#endif

// The calling thread's T; Tag tells apart caches of one type (a type declared
// where the cache is used).  Throws std::bad_alloc as a thread_local would.
template <typename T, typename Tag = T>
T &thread_cache() {
#ifdef _WIN32
  struct Key {
    pthread_key_t key;
    Key() {
      pthread_key_create(&key, [](void *object) { delete static_cast<T *>(object); });
    }
  };
  static const Key key;
  void *object = pthread_getspecific(key.key);
  if (object == nullptr) {
    object = new T();
    pthread_setspecific(key.key, object);
  }
  return *static_cast<T *>(object);
#else
  thread_local T object;
  return object;
#endif
}

#endif  // CHUNKEDIT_BASE_THREAD_CACHE_H_
