#include "run/pipeline.h"

#include <cerrno>
#include <cstring>

#include "layout/blocks.h"
#include "layout/chunk_check.h"
#include "run/chunk_message.h"

namespace {

int count_blocks(nbt_file *nf, const options *opt, int id) {
  return visit_blocks(nf, layout_of(opt->format), [id](auto &blocks) { return blocks.count(id); });
}

// Applies the -e and -ne filters; returns false when the chunk is to be
// skipped.
bool passes_block_filters(nbt_file *nf, const options *opt, ChunkOutcome *outcome) {
  if (opt->set & OPT_INCLUDES) {
    for (const data_list *n = opt->includes; n != nullptr; n = n->next) {
      int count = count_blocks(nf, opt, n->data);
      if (count == 0) {
        if (opt->set & OPT_VERBOSE)
          chunk_message("Required block %d not found, skipping chunk\n", n->data);
        outcome->skipped = ChunkSkip::kIncludes;
        return false;
      }
      if (opt->set & OPT_VERY_VERBOSE)
        chunk_message("Found %d instances of required block %d\n", count, n->data);
    }
  }
  if (opt->set & OPT_EXCLUDES) {
    for (const data_list *n = opt->excludes; n != nullptr; n = n->next) {
      int count = count_blocks(nf, opt, n->data);
      if (count > 0) {
        if (opt->set & OPT_VERBOSE)
          chunk_message("Found %d instances of forbiddon block %d, skipping chunk\n", count,
                        n->data);
        outcome->skipped = ChunkSkip::kExcludes;
        return false;
      }
      if (opt->set & OPT_VERY_VERBOSE)
        chunk_message("Found 0 instances of forbiddon block %d\n", n->data);
    }
  }
  return true;
}

// False for a chunk the game has yet to decorate: TerrainPopulated absent or
// 0.
bool is_populated(nbt_file *nf) {
  nbt_tag *tag = nbt_find_tag_by_name("TerrainPopulated", nbt_find_tag_by_name("Level", nf->root));
  const int8_t *value = tag != nullptr ? nbt_cast_byte(tag) : nullptr;
  return value != nullptr && *value != 0;
}

// The check of a chunk: 0 when the document nf, which the reader filled with
// result rc, holds what a tool needs for opt->format; else a message and
// CHUNK_FAILED.
int check_chunk(nbt_file *nf, int rc, const char *name, const options *opt) {
  int check = 1;
  if (rc == NBT_OK)
    check = opt->format == WORLD_ANVIL ? valid_sections_chunk(nf->root) : valid_chunk(nf->root);
  if (check == SECTIONS_UNSUPPORTED) {
    chunk_message("Unsupported block id extension in chunk %s, leaving it alone\n", name);
    return CHUNK_FAILED;
  }
  if (check != 0) {
    chunk_message("Malformed chunk detected: %s\n", name);
    return CHUNK_FAILED;
  }
  return CHUNK_OK;
}

// Checks and filters the document nf, which the reader filled with result rc;
// takes nf over.  Returns as read_chunk does.
int check_and_filter(nbt_file *nf, int rc, const char *name, const options *opt, nbt_file **tree,
                     ChunkOutcome *outcome) {
  if (check_chunk(nf, rc, name, opt) != CHUNK_OK) {
    nbt_free(nf);
    return CHUNK_FAILED;
  }
  if ((opt->set & OPT_POPULATED_ONLY) && !is_populated(nf)) {
    if (opt->set & OPT_VERBOSE)
      chunk_message("Chunk not populated yet, the game will add its ores, skipping chunk\n");
    outcome->skipped = ChunkSkip::kUnpopulated;
    nbt_free(nf);
    return CHUNK_OK;
  }
  if (!passes_block_filters(nf, opt, outcome)) {
    nbt_free(nf);
    return CHUNK_OK;
  }
  *tree = nf;
  return CHUNK_OK;
}

// Checks, filters and processes the document nf as check_and_filter does,
// then hands it to pf.  outcome may be null.
int process(nbt_file *nf, int rc, const char *name, pf_type pf, options *opt, void *pf_opt,
            nbt_file **tree, ChunkOutcome *outcome) {
  ChunkOutcome ignored;
  if (outcome == nullptr) outcome = &ignored;
  const int result = check_and_filter(nf, rc, name, opt, tree, outcome);
  if (*tree != nullptr) outcome->blocks_changed = pf(*tree, opt, pf_opt);
  return result;
}

bool new_document(nbt_file **nf) {
  if (nbt_init(nf) == NBT_OK) return true;
  chunk_message("nbt_init(): Failed. Get some RAM\n");
  return false;
}

}  // namespace

int read_chunk(const ChunkSource &source, const options *opt, nbt_file **tree,
               ChunkOutcome *outcome) {
  *tree = nullptr;
  const char *name = source.name.c_str();
  if (source.file.empty() && source.data == nullptr) {
    chunk_message("Malformed chunk detected: %s\n", name);
    return CHUNK_FAILED;
  }
  nbt_file *nf = nullptr;
  if (!new_document(&nf)) return CHUNK_FAILED;
  const int rc = source.file.empty()
                     ? nbt_parse_framed(nf, source.data, source.size, source.framing)
                     : nbt_parse(nf, source.file.c_str());
  return check_and_filter(nf, rc, name, opt, tree, outcome);
}

int prepare_chunk(const char *file, const char *name, pf_type pf, options *opt, void *pf_opt,
                  nbt_file **tree, ChunkOutcome *outcome) {
  *tree = nullptr;
  nbt_file *nf = nullptr;
  if (!new_document(&nf)) return CHUNK_FAILED;
  return process(nf, nbt_parse(nf, file), name, pf, opt, pf_opt, tree, outcome);
}

int update_chunk(const char *file, const char *name, pf_type pf, options *opt, void *pf_opt) {
  nbt_file *nf;
  int result = prepare_chunk(file, name, pf, opt, pf_opt, &nf);
  if (nf == nullptr) return result;
  errno = 0;
  int written = nbt_write(nf, file);
  // The writer sets errno when the file system refused; a document it cannot
  // encode leaves errno alone.
  int write_errno = errno != 0 ? errno : EINVAL;
  nbt_free(nf);
  if (written < 0) {
    chunk_message("Could not write chunk %s - %s\n", name, std::strerror(write_errno));
    return CHUNK_NOT_WRITTEN;
  }
  return CHUNK_OK;
}
