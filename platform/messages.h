// Message texts by string-table identifier. Every user-visible message is fetched here so
// that the module's translation table can replace it. The English texts live in
// platform/message_table.inc, which also feeds the module's STRINGTABLE resource.
#pragma once

namespace kiv {

enum MessageId : int {
  kMsgSelectDestination = 100,
  kMsgExtracting = 101,
  kMsgSkipping = 102,
  kMsgUnexpectedEnd = 103,
  kMsgFileHeaderCorrupt = 104,
  kMsgCommentHeaderCorrupt = 105,
  kMsgCommentCorrupt = 106,
  kMsgNotEnoughMemory = 107,
  kMsgUnknownMethod = 108,
  kMsgCannotOpen = 109,
  kMsgCannotCreate = 110,
  kMsgCannotCreateFolder = 111,
  kMsgEncryptedCrcFailed = 112,
  kMsgCrcFailed = 113,
  kMsgPackedCrcFailed = 114,
  kMsgWrongPassword = 115,
  kMsgWriteError = 116,
  kMsgReadError = 117,
  kMsgCloseError = 118,
  kMsgVolumeAbsent = 119,
  kMsgUnknownFormat = 120,
  kMsgExtractingFrom = 121,
  kMsgNextVolume = 123,
  kMsgArchiveHeaderCorrupt = 124,
  kMsgClose = 125,
  kMsgError = 126,
  kMsgErrorsEncountered = 127,
  kMsgBytes = 128,
  kMsgModifiedOn = 129,
  kMsgFolderNotAccessible = 130,
  kMsgFilesNotCreated = 131,
  kMsgFilesCorrupt = 132,
  kMsgAllFiles = 133,
  kMsgDefaultText1 = 150,  // 150..155 together form the start dialog's default text
  kMsgExtractedAs = 1111,  // a name changed by the Windows name rules
  // Identifiers from here on have no text in the string table: their lines stay empty
  // unless a translation table gives them one.
  kMsgSeekError = 516,
  kMsgNothingExtracted = 835,
  kMsgSecurityNotSet = 996,
  kMsgOutputIsDevice = 1030,
  kMsgNameMadeUsable = 1110,
  kMsgSubblockHeaderCrc = 1135,
  kMsgSubblockMethod = 1136,
  kMsgSubblockDataCrc = 1137,
};

// The translated text of a message, in a ring of 8 buffers of 256 bytes: valid until eight
// further calls. Identifiers without a text give the empty text.
const char* message_text(int id);

// The English text as stored in the table, or null when the identifier has none.
const char* message_english(int id);

// Lets the module route every message through its resources and translation table.
// source(id, out, 256) fills out; null restores the built-in table.
using MessageSource = void (*)(int id, char* out, int capacity);
void set_message_source(MessageSource source);

}  // namespace kiv
