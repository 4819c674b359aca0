// Text encoders the gateway requests are built with. All three work on the bytes of an 8-bit string, so
// the caller decides the character encoding first (the providers pass UTF-8 message text).
#pragma once

#include <string>

// Form encoding as the gateways expect it: letters, digits and - . _ ! $ ' ( ) * @ stay, a blank becomes
// "+", every other byte (including "~") becomes %XX with upper-case hex digits.
std::string URLEncode(const std::string& text);

// RFC 4648 Base64 with "=" padding and no line breaks.
std::string Base64Encode(const std::string& text);

// The MD5 digest as 32 lower-case hex digits.
std::string MD5Hex(const std::string& text);
