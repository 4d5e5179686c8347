// The dialogue's prompts as a terminal of 80 columns or more shows them, for the tests that
// wait for them in a pseudo-terminal.
#pragma once

inline constexpr const char* kPressKey = "Press a key to continue . . .";
inline constexpr const char* kDirection = "Do you want to Encrypt or Decrypt (E, D, or ESC)?  ";
inline constexpr const char* kEncryptSpec = "File(s) to encrypt?  ";
inline constexpr const char* kDecryptSpec = "File(s) to decrypt?  ";
inline constexpr const char* kSource = " 3.  use an Internal key file?  ";
inline constexpr const char* kVector = "Do you want to enter an initialization vector?  ";
inline constexpr const char* kOffer =
    "Do you want to generate an internal key file to save time next time?  ";
inline constexpr const char* kMakeName = "Name of internal key file to make?  ";
inline constexpr const char* kExternalName = "Name of external key file with ASCII key?  ";
inline constexpr const char* kCreate = "Do you want to create an internal key file?  ";
inline constexpr const char* kInternalName = "Internal key file name?  ";
// The arrow behind which numbers are typed.
inline constexpr const char* kArrow = "\u25BA";
// Encrypting, the key and a typed vector are typed a second time behind these.
inline constexpr const char* kConfirmKey = "Please enter the key again to confirm it.\r\n\u25BA";
inline constexpr const char* kConfirmVector =
    "Please enter the initialization vector again to confirm it.\r\n\u25BA";
inline constexpr const char* kKeysDiffer = "The two keys differ.  Please enter the key again.\r\n\u25BA";
inline constexpr const char* kVectorArrow =
    "Please enter your initialization vector in the same format as the key.\r\n\u25BA";
inline constexpr const char* kVectorsDiffer =
    "The two vectors differ.  Please enter the initialization vector again.\r\n\u25BA";
