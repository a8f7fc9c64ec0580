/* nbt_file_ops.h -- the file-system calls with which the writer replaces files.

   They are gathered in one table so that tests can make any of them fail and
   check that the target file survives.  Programs never need to touch it. */
#ifndef CHUNKEDIT_NBT_NBT_FILE_OPS_H_
#define CHUNKEDIT_NBT_NBT_FILE_OPS_H_

#ifdef __cplusplus
extern "C" {
#endif

typedef struct nbt_file_ops {
  /* Creates path exclusively for writing (mode 0666 less the umask); returns
     a descriptor, or -1 with errno set. */
  int (*create)(const char *path);
  /* Flushes the file's data to the disk; 0, or -1 with errno set. */
  int (*sync)(int fd);
  /* Flushes everything written to the file system holding fd; 0, or -1. */
  int (*sync_file_system)(int fd);
  /* Atomically replaces to with from; 0, or -1 with errno set. */
  int (*rename)(const char *from, const char *to);
} nbt_file_ops;

/* Makes the writer (nbt_write, nbt_write_temporary, nbt_store_temporary,
   nbt_sync_file_system and nbt_commit_temporary) use ops from now on (null
   restores the system calls).  Returns the table in use before. */
const nbt_file_ops *nbt_set_file_ops(const nbt_file_ops *ops);

#ifdef __cplusplus
}
#endif

#endif /* CHUNKEDIT_NBT_NBT_FILE_OPS_H_ */
