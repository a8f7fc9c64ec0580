// chunk_finish.h -- the last steps of a chunk's edit, left to the writer.
//
// Some edits end with work that depends on nothing but the chunk's tree and
// changes nothing a run reports: a palette chunk's edited sections repacked,
// and the block entities, light and heightmaps its edit made stale dropped.
// While the edit stage collects such work, the tool leaves it with the chunk,
// and the writer does it on its own thread just before it encodes the tree,
// which keeps it off the thread that runs every edit in walk order.
#ifndef CHUNKEDIT_CHUNK_FINISH_H_
#define CHUNKEDIT_CHUNK_FINISH_H_

#include <functional>

// Work on the tree of one chunk; touches nothing else.
using ChunkFinish = std::function<void()>;

// Leaves finish with the chunk in hand while a FinishCollector lives on this
// thread; else does it at once.
void finish_chunk_later(ChunkFinish finish);

// Collects what finish_chunk_later leaves on this thread during its scope,
// in order.  What is not taken is done when the collector goes.
class FinishCollector {
 public:
  FinishCollector();
  ~FinishCollector();
  FinishCollector(const FinishCollector &) = delete;
  FinishCollector &operator=(const FinishCollector &) = delete;

  // The work left so far, as one (empty when there is none).
  ChunkFinish take();

 private:
  friend void finish_chunk_later(ChunkFinish finish);
  FinishCollector *previous_;
  ChunkFinish finish_;
};

#endif  // CHUNKEDIT_CHUNK_FINISH_H_
