// thread_exit_order.cpp -- on Windows, the thread_local objects of a thread
// that ends are destroyed before their storage is freed.
//
// MinGW-w64's GCC keeps thread_local objects in emulated storage, freed when
// a thread ends by the destructor of one thread key, and destroys the objects
// from the destructor of another key, made when a thread first registers an
// object to destroy.  The thread library runs the keys' destructors in the
// order the keys were made, and the storage's key is made first (an object
// is reached before it is registered): every worker's objects (the codecs,
// the buffers kept between chunks) were destroyed in freed memory.  Making
// the destroying key first, before anything else runs, puts the two in the
// right order.  The executables link this unit through its symbol (see
// CMakeLists.txt).
#ifdef _WIN32

extern "C" int __cxa_thread_atexit(void (*destructor)(void *), void *object, void *dso);
extern "C" char __dso_handle;

namespace {
void nothing(void *) {}
}  // namespace

extern "C" __attribute__((constructor(101))) void chunkedit_thread_exit_order() {
  __cxa_thread_atexit(nothing, nullptr, &__dso_handle);
}

#endif
