// The program's exception types. Messages are 8-bit Windows-1252 text, as the user sees them.
#pragma once

#include <stdexcept>
#include <string>

// Base of every error the program raises itself.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// A failed input/output operation, with the platform error code that caused it.
class EInOutError : public Exception {
 public:
  EInOutError(const std::string& message, int errorCode) : Exception(message), ErrorCode(errorCode) {}
  int ErrorCode;
};

// A file that could not be created or opened.
class EFCreateError : public Exception {
 public:
  EFCreateError(const std::string& message, unsigned long osError)
      : Exception(message), OSError(osError) {}
  unsigned long OSError;
};

// A failed platform call, carrying GetLastError's code.
class EOSError : public Exception {
 public:
  EOSError(const std::string& message, unsigned long errorCode) : Exception(message), ErrorCode(errorCode) {}
  unsigned long ErrorCode;
};
