#pragma once
// The page's files, compressed into the executable at build time (host/tools/embed_page.cpp).
#include <cstddef>

namespace mirelo::page {

struct PageFile {
  const char* key;              // "/" plus the path inside the page folder
  const unsigned char* data;    // Brotli
  std::size_t size;
  std::size_t original_size;
};

// Sorted by key.
extern const PageFile kFiles[];
extern const std::size_t kFileCount;

// One "'sha256-<Base64>'" source for each JavaScript file.
extern const char* const kScriptHashes[];
extern const std::size_t kScriptHashCount;

// The script that gives the page the shell's API object (shell-api.js).
extern const char kShellScript[];

}  // namespace mirelo::page
