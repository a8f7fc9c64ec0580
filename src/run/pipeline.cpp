/*
 * Turns one stored chunk into a parsed tree that passed the format check and the filters, or into
 * a reason why there is none. Chunk files are parsed directly; chunks of region files are first
 * framed into buffers the thread reuses, then parsed. Both routes end in check_and_filter, which
 * runs the cheaper tests before blocks are counted and frees the document on each path that does
 * not hand it to the caller. A skip returns kOk with a null tree, so callers must test the tree as
 * well as the result.
 */
#include "run/pipeline.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/chunk_message.h"
#include "base/status.h"
#include "base/thread_cache.h"
#include "layout/blocks.h"
#include "layout/chunk_check.h"
#include "layout/chunk_status.h"
#include "run/tuning.h"
#include "world/document_file.h"
#include "world/region_file.h"
#include "world/region_framing.h"

namespace {

// The blocks of the chunk nf that filter names; nullopt for a damaged chunk.
std::optional<int> count_blocks(nbt_file *nf, const options *opt, const data_list &filter) {
  bool damaged;
  // Borrows the node's pointers, so filter has to outlive the visit below.
  const BlockFilter block{filter.data, filter.states, filter.data_values};
  const int count = visit_blocks(nf, layout_of(opt->format), &damaged,
                                 [&block](auto &blocks) { return blocks.count(block); });
  if (damaged) return std::nullopt;
  return count;
}

// The block a -e or -ne node names, for messages.
std::string block_label(const data_list &filter) {
  return filter.states != nullptr ? filter.states->text() : std::to_string(filter.data);
}

// kSkipped and kDamaged both end the chunk, but only kDamaged is reported as malformed and turned
// into a failure.
enum class FilterResult { kPasses, kSkipped, kDamaged };

// Applies the -e and -ne filters.
FilterResult apply_block_filters(nbt_file *nf, const options *opt, ChunkOutcome *outcome) {
  // Every required block must be present, so the first one missing settles it. With counts 3 and
  // then 0, the first node is noted as looked for and found, the second only as looked for, and
  // the chunk is skipped.
  if (opt->set & OPT_INCLUDES) {
    for (const data_list *n = opt->includes; n != nullptr; n = n->next) {
      const std::optional<int> found = count_blocks(nf, opt, *n);
      if (!found) return FilterResult::kDamaged;
      const int count = *found;
      // Noted only after the count succeeded, so a damaged chunk does not count as one searched
      // for this block.
      n->looked_for.note();
      if (count == 0) {
        if (opt->set & OPT_VERBOSE)
          chunk_message("Required block %s not found, skipping chunk\n", block_label(*n).c_str());
        outcome->skipped = ChunkSkip::kIncludes;
        return FilterResult::kSkipped;
      }
      n->found.note();
      if (opt->set & OPT_VERY_VERBOSE)
        chunk_message("Found %d instances of required block %s\n", count, block_label(*n).c_str());
    }
  }
  // Reached only when all required blocks were found. Here a single match is enough to skip, and
  // the nodes after it are neither counted nor noted for this chunk.
  if (opt->set & OPT_EXCLUDES) {
    for (const data_list *n = opt->excludes; n != nullptr; n = n->next) {
      const std::optional<int> found = count_blocks(nf, opt, *n);
      if (!found) return FilterResult::kDamaged;
      const int count = *found;
      n->looked_for.note();
      if (count > 0) {
        n->found.note();
        if (opt->set & OPT_VERBOSE)
          chunk_message("Found %d instances of forbiddon block %s, skipping chunk\n", count,
                        block_label(*n).c_str());
        outcome->skipped = ChunkSkip::kExcludes;
        return FilterResult::kSkipped;
      }
      if (opt->set & OPT_VERY_VERBOSE)
        chunk_message("Found 0 instances of forbiddon block %s\n", block_label(*n).c_str());
    }
  }
  return FilterResult::kPasses;
}

// Whether the game has already placed its ores in the chunk nf: false for
// one it has yet to decorate (TerrainPopulated absent or 0, or in worlds of
// 1.13 and later a Status before the step that places ores) and for one whose
// generation chunkedit cannot tell, each with its -v line when verbose.
bool holds_its_ores(nbt_file *nf, world_format format, bool verbose) {
  const char *undecorated = "Chunk not populated yet, the game will add its ores, skipping chunk\n";
  if (format != WORLD_PALETTE) {
    nbt_tag *tag =
        nbt_find_tag_by_name("TerrainPopulated", nbt_find_tag_by_name("Level", nf->root));
    // A missing tag and one that yields no byte both leave value null, which is treated like 0:
    // not populated.
    const int8_t *value = tag != nullptr ? nbt_cast_byte(tag) : nullptr;
    if (value != nullptr && *value != 0) return true;
    if (verbose) chunk_message("%s", undecorated);
    return false;
  }
  std::string_view status;
  switch (palette_chunk_generation(nf->root, &status)) {
    case ChunkGeneration::kDecorated:
      return true;
    case ChunkGeneration::kUndecorated:
      if (verbose) chunk_message("%s", undecorated);
      return false;
    case ChunkGeneration::kBelowZeroRetrogen:
      if (verbose)
        chunk_message(
            "Chunk upgraded from before 1.18, the game will generate it below 0 "
            "(below_zero_retrogen), skipping chunk\n");
      return false;
    // status is a view that need not end in a zero byte, so it is printed with an explicit length.
    case ChunkGeneration::kUnknownStatus:
      if (verbose)
        chunk_message(
            "Chunk has status \"%.*s\", which its version does not have, skipping chunk\n",
            static_cast<int>(status.size()), status.data());
      return false;
  }
  return false;
}

// Checks and filters the document nf, which the reader filled when parsed is
// true; takes nf over.  Returns as read_chunk does.
ChunkResult check_and_filter(nbt_file *nf, bool parsed, const char *name, const options *opt,
                             nbt_file **tree, ChunkOutcome *outcome) {
  // A failed parse is passed on as a null root, so it takes the same exit as a document of the
  // wrong format.
  if (!chunk_fits_format(parsed ? nf->root : nullptr, opt->format, name)) {
    nbt_free(nf);
    return ChunkResult::kFailed;
  }
  // Comes before the block filters, so an unpopulated chunk is never searched and adds nothing to
  // their looked_for and found notes.
  if ((opt->set & OPT_POPULATED_ONLY) &&
      !holds_its_ores(nf, opt->format, (opt->set & OPT_VERBOSE) != 0)) {
    outcome->skipped = ChunkSkip::kUnpopulated;
    nbt_free(nf);
    return ChunkResult::kOk;
  }
  const FilterResult filtered = apply_block_filters(nf, opt, outcome);
  if (filtered != FilterResult::kPasses) {
    nbt_free(nf);
    // The outcome already holds which filter skipped the chunk; *tree stays null as read_chunk set
    // it.
    if (filtered == FilterResult::kSkipped) return ChunkResult::kOk;
    chunk_message("Malformed chunk detected: %s\n", name);
    return ChunkResult::kFailed;
  }
  *tree = nf;
  return ChunkResult::kOk;
}

bool new_document(nbt_file **nf) {
  if (nbt_init(nf) == NBT_OK) return true;
  chunk_message("nbt_init(): Failed. Get some RAM\n");
  return false;
}

}  // namespace

ChunkResult read_chunk(const ChunkSource &source, const options *opt, nbt_file **tree,
                       ChunkOutcome *outcome) {
  *tree = nullptr;
  // Borrowed from source, which must stay alive until the messages below are written.
  const char *name = source.name.c_str();
  nbt_file *nf = nullptr;
  if (!source.file.empty()) {
    if (!new_document(&nf)) return ChunkResult::kFailed;
    return check_and_filter(nf, parse_document_file(nf, source.file, opt->parts).ok(), name, opt,
                            tree, outcome);
  }
  if (source.unsupported) {
    chunk_message("Unsupported compression type %d in chunk %s, leaving it alone\n",
                  source.compression, name);
    return ChunkResult::kFailed;
  }
  // Each reading thread frames its chunks in the same buffers (see
  // kMaxKeptBytes).
  FramedChunk &framed = thread_cache<FramedChunk>();
  // Done before framing, while nothing points into the buffers yet. One huge chunk would otherwise
  // keep its memory for as long as the thread keeps its cache; swapping with an empty vector gives
  // up the capacity, which clear() would not.
  for (std::vector<unsigned char> *held : {&framed.external, &framed.decoded}) {
    if (held->capacity() > kMaxKeptBytes) std::vector<unsigned char>().swap(*held);
  }
  // A slot without data never reaches frame_chunk and is reported as malformed below.
  const Status framing =
      source.data == nullptr
          ? Status::error(StatusCode::kMalformed, 0)
          : frame_chunk(source.compression, source.data, source.size, source.external, &framed);
  if (framing.code() == StatusCode::kMalformed || framing.code() == StatusCode::kUnsupported) {
    chunk_message("Malformed chunk detected: %s\n", name);
    return ChunkResult::kFailed;
  }
  if (!framing.ok()) {
    // kTooLarge with error number 0 is worded here as the size limit; any other failure gives its
    // own reason.
    const std::string reason =
        framing.code() == StatusCode::kTooLarge && framing.error_number() == 0
            ? "larger than the " + std::to_string(kMaxExternalChunkBytes) +
                  " bytes of the largest external chunk the game writes"
            : framing.reason();
    chunk_message("Could not read chunk %s - %s: %s\n", name, source.external.c_str(),
                  reason.c_str());
    return ChunkResult::kFailed;
  }
  // Made only once framing succeeded, so the failure returns above have no document to free.
  if (!new_document(&nf)) return ChunkResult::kFailed;
  // The parse reads framed.data, so framed must not be reused for another chunk before it returns.
  return check_and_filter(
      nf, nbt_parse_parts(nf, framed.data, framed.size, framed.framing, opt->parts) == NBT_OK, name,
      opt, tree, outcome);
}
