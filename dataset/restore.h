// Restore of a data set store through the target service agent (TSA).
#ifndef KX_DATASET_RESTORE_H_
#define KX_DATASET_RESTORE_H_

namespace dataset {

// Writes every data set of the store named by g_store_name back through the
// TSA, under `target` (its components replace the leading components of the
// stored names) or, for "NoNe", under the stored names. Data sets that are
// parents with relative names are opened as top parents; the data sets with
// relative names that follow are opened below the last of them.
//
// Returns 1 when every data set was written, 0 when a failure was reported
// (requester failures as "<operation>:  (line = N)" reports, see
// dataset/capture.h) or the store could not be opened, 309 when the operator
// pressed Escape. Handles and the store are closed in every case.
// REQUIRES: a logged-in storage connection (CaptureOrRestoreDataSets makes it).
int RestoreDataSets(const char* target);

}  // namespace dataset

#endif  // KX_DATASET_RESTORE_H_
