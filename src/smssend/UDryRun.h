// What the console sender's dry run shows: the request a provider built, as the gateway would receive it,
// with its secrets masked. Pure text work, no window code and no I/O.
//
// Masking goes by where a secret stands, not by its value: the query keys that carry a password or key,
// the password elements of an XML document (also inside a URL-encoded query value), and the credentials
// of an Authorization header. So a secret is masked however a provider encodes or hashes it. User names and
// numbers stay readable.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct TCapturedRequest {
  std::string Method;  // as on the wire: "GET", "POST"
  std::string Url;
  std::vector<std::pair<std::string, std::string>> Headers;  // in the order they are sent
  std::string Body;
};

// The first two characters kept and every further one shown as "*"; a value of one or two characters
// is masked whole, since keeping two would show all of it.
std::string MaskSecret(const std::string& value);

// The URL with the values of secret query keys and password elements masked.
std::string MaskUrl(const std::string& url);

// Request line ("METHOD URL"), header lines ("Name: value"), and, when there is a body, an empty line and
// the body, secrets masked; lines end in CR LF. The bytes are the request's own (the body as sent).
std::string FormatDryRun(const TCapturedRequest& request);
