// Message numbers of the test tree's keywords and texts, and keyword matching.
// Internal to testtree/.
#ifndef KX_TESTTREE_KEYWORDS_H_
#define KX_TESTTREE_KEYWORDS_H_

#include <cstddef>
#include <cstdint>

namespace testtree {

namespace tree_msg {

// Kind keywords.
constexpr int16_t kFile = 115;
constexpr int16_t kSparseFile = 191;
constexpr int16_t kDirectory = 116;
constexpr int16_t kOpenFile = 324;
constexpr int16_t kSpaceLimit = 129;
constexpr int16_t kRightsMask = 133;
constexpr int16_t kCreationDate = 140;
constexpr int16_t kCreationTime = 152;

// DOS attribute keywords (archive and hidden are shared with the server table).
constexpr int16_t kDosReadOnly = 335;
constexpr int16_t kDosReadWrite = 336;
constexpr int16_t kArchive = 268;
constexpr int16_t kNoArchive = 269;
constexpr int16_t kHidden = 271;
constexpr int16_t kNoHidden = 272;
constexpr int16_t kDosSystem = 337;
constexpr int16_t kDosNoSystem = 338;

// Open-file entry keywords.
constexpr int16_t kPhaseBackup = 318;
constexpr int16_t kPhaseRestore = 319;
constexpr int16_t kAccessRead = 310;
constexpr int16_t kAccessWrite = 311;
constexpr int16_t kAccessReadWrite = 312;
constexpr int16_t kShareDenyRead = 313;
constexpr int16_t kShareDenyAll = 314;
constexpr int16_t kShareDenyWrite = 315;
constexpr int16_t kShareCompat = 316;
constexpr int16_t kShareDenyNone = 317;

// Reader faults.
constexpr int16_t kNoSection = 56;
constexpr int16_t kBadKeyword = 42;
constexpr int16_t kBadSpaceLimit = 131;
constexpr int16_t kNoSpaceLimit = 132;
constexpr int16_t kBadMonth = 136;
constexpr int16_t kBadDay = 137;
constexpr int16_t kBadYear = 138;
constexpr int16_t kNoDate = 139;
constexpr int16_t kNoTime = 148;
constexpr int16_t kBadHour = 149;
constexpr int16_t kBadMinute = 150;
constexpr int16_t kBadSecond = 151;
constexpr int16_t kTokenTooLong = 360;
constexpr int16_t kPathLeavesRoot = 363;
constexpr int16_t kPathTooLong = 364;

// Create step.
constexpr int16_t kFileExists = 39;
constexpr int16_t kDirectoryExists = 40;
constexpr int16_t kBadMetadataKeyword = 41;
constexpr int16_t kCannotWrite = 45;
constexpr int16_t kEntryFailed = 123;
constexpr int16_t kNoItem = 124;
constexpr int16_t kNoPath = 126;
constexpr int16_t kNoKind = 127;
constexpr int16_t kSparseZero = 193;
constexpr int16_t kSparseNoSpace = 194;
constexpr int16_t kSparseCannotCreate = 196;
constexpr int16_t kSparseCannotWrite = 197;
constexpr int16_t kNoAttributes = 365;

// Verify step.
constexpr int16_t kFileMissing = 118;
constexpr int16_t kFileChanged = 119;
constexpr int16_t kDirectoryMissing = 120;
constexpr int16_t kAttributesDiffer = 122;
constexpr int16_t kExpectedAttributes = 305;
constexpr int16_t kActualAttributes = 306;
constexpr int16_t kNoAttribute = 307;
constexpr int16_t kSpaceDiffers = 130;
constexpr int16_t kRightsDiffer = 134;
constexpr int16_t kDateDiffers = 141;
constexpr int16_t kTimeDiffers = 153;
constexpr int16_t kHeldFileReplaced = 330;
constexpr int16_t kHeldDateChanged = 331;
constexpr int16_t kHoleLost = 444;
constexpr int16_t kBadDateToken = 446;
constexpr int16_t kModifiedDiffers = 447;

// Cleanup.
constexpr int16_t kEmptinessPattern = 162;
constexpr int16_t kServerSeparator = 245;
constexpr int16_t kDriveInfoFailed = 246;
constexpr int16_t kNotRemoved = 247;
constexpr int16_t kNoTestRoot = 366;
constexpr int16_t kUnnamedEntry = 701;
constexpr int16_t kItemsNotChecked = 870;

// Held-open files.
constexpr int16_t kOpenNotFound = 320;
constexpr int16_t kOpenTooMany = 321;
constexpr int16_t kOpenDenied = 322;
constexpr int16_t kOpenHeadBad = 325;
constexpr int16_t kOpenHeld = 326;
constexpr int16_t kOpenFailed = 328;
constexpr int16_t kUnknownAccess = 361;
constexpr int16_t kUnknownSharing = 362;

}  // namespace tree_msg

// True when `token` equals the keyword of message `number`: the message text
// without trailing blanks, letters a-z compared without regard to case. An
// empty keyword text matches nothing.
bool IsKeyword(const char* token, int16_t number);

// Copies the keyword of message `number` (trailing blanks dropped) into out.
void KeywordText(int16_t number, char* out, size_t size);

// True for the creation keywords (messages 115, 116, 191, 324).
bool IsCreationKeyword(const char* token);

// Compares two texts with letters a-z folded.
bool EqualIgnoringAzCase(const char* a, const char* b);

}  // namespace testtree

#endif  // KX_TESTTREE_KEYWORDS_H_
