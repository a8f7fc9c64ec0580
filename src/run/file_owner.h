// file_owner.h -- saying once a run that the files written could not keep
// their owner and group.
#ifndef CHUNKEDIT_FILE_OWNER_H_
#define CHUNKEDIT_FILE_OWNER_H_

// From now on, the first file written that cannot keep the owner or group of
// the file it replaces (the system allows that only to root, and a group
// only to its members) prints one line to standard error naming the file, the
// owner and group it had and those the files written get instead; later ones
// print nothing.  The files are written all the same, with their permission
// bits.
void report_owner_changes();

#endif  // CHUNKEDIT_FILE_OWNER_H_
