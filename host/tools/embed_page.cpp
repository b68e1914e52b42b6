// Build-time tool: packs the page folder into the executable.
//
//   mirelo_embed --root <page folder> --out <file.cpp> [--text <Name>=<file>]...
//       Every file under the folder (dot files left out), compressed with Brotli, in a table
//       sorted by key ("/" plus its path), with the script-hash source of each JavaScript file.
//       Each --text file becomes a plain NUL-terminated string constant <Name>. Refuses a page
//       in which a module that a page file imports is missing.
//   mirelo_embed --check-imports --root <page folder>
//       Fails when a module that a page file imports is not one of the page's files.
#include <openssl/evp.h>
#include <brotli/encode.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Keys of every file under the root: "/" plus the path with "/" separators.
std::map<std::string, fs::path> page_files(const fs::path& root) {
  std::map<std::string, fs::path> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (!name.empty() && name[0] == '.') {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    files["/" + fs::relative(it->path(), root).generic_string()] = it->path();
  }
  return files;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 1024, '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

// "'sha256-" + Base64(SHA-256(data)) + "'".
std::string script_hash(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr))
    throw std::runtime_error("sha256 failed");
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int written = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), written) + "'";
}

// A C++ string literal, split in lines; every byte outside plain ASCII as a 3-digit octal
// escape so that no following digit can extend it.
void write_literal(std::ostream& out, const std::string& data) {
  out << "\n    \"";
  size_t column = 0;
  for (unsigned char c : data) {
    if (column >= 96) {
      out << "\"\n    \"";
      column = 0;
    }
    if (c == '"' || c == '\\') {
      out << '\\' << c;
      column += 2;
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out << c;
      column += 1;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out << escape;
      column += 4;
    }
  }
  out << "\"";
}

// Resolves a module specifier against the importing file's key; empty when it is not a path.
std::string resolve(const std::string& from, const std::string& specifier) {
  std::string base;
  if (specifier.rfind("./", 0) == 0 || specifier.rfind("../", 0) == 0) {
    base = from.substr(0, from.rfind('/') + 1) + specifier;
  } else if (specifier.rfind("/", 0) == 0) {
    base = specifier;
  } else {
    return {};
  }
  base = base.substr(0, base.find_first_of("?#"));
  std::vector<std::string> parts;
  std::stringstream stream(base);
  for (std::string part; std::getline(stream, part, '/');) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string key;
  for (const auto& part : parts) key += "/" + part;
  return key;
}

// A small scanner of JavaScript: skips comments, strings, template texts and regular
// expression literals, and collects the specifiers of static imports, re-exports and dynamic
// imports written as one literal string.
class ImportScanner {
 public:
  explicit ImportScanner(const std::string& source) : s_(source) {}

  std::vector<std::string> run() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '/' && peek(1) == '/') {
        skip_line_comment();
      } else if (c == '/' && peek(1) == '*') {
        skip_block_comment();
      } else if (c == '\'' || c == '"') {
        read_string();
        last_ = 'a';
      } else if (c == '`') {
        skip_template();
        last_ = 'a';
      } else if (c == '/') {
        if (regex_allowed()) skip_regex();
        else ++i_;
        last_ = 'a';
      } else if (is_ident(c)) {
        const std::string word = read_word();
        if (word == "import") on_import();
        else if (word == "export") on_export();
        last_word_ = word;
        last_ = 'w';
      } else {
        if (!std::isspace(static_cast<unsigned char>(c))) {
          last_ = c;
          last_word_.clear();
        }
        ++i_;
      }
    }
    return found_;
  }

 private:
  static bool is_ident(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
  }
  char peek(size_t ahead) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }

  void skip_line_comment() {
    while (i_ < s_.size() && s_[i_] != '\n') ++i_;
  }
  void skip_block_comment() {
    const auto close = s_.find("*/", i_ + 2);
    i_ = close == std::string::npos ? s_.size() : close + 2;
  }
  void skip_space_and_comments() {
    while (i_ < s_.size()) {
      if (std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
      else if (s_[i_] == '/' && peek(1) == '/') skip_line_comment();
      else if (s_[i_] == '/' && peek(1) == '*') skip_block_comment();
      else break;
    }
  }
  std::string read_string() {
    const char quote = s_[i_++];
    std::string text;
    while (i_ < s_.size() && s_[i_] != quote && s_[i_] != '\n') {
      if (s_[i_] == '\\' && i_ + 1 < s_.size()) ++i_;
      text += s_[i_++];
    }
    ++i_;
    return text;
  }
  void skip_template() {
    ++i_;
    while (i_ < s_.size() && s_[i_] != '`') {
      if (s_[i_] == '\\') {
        i_ += 2;
      } else if (s_[i_] == '$' && peek(1) == '{') {
        // Skip the expression, counting braces; strings inside are skipped whole.
        i_ += 2;
        int depth = 1;
        while (i_ < s_.size() && depth > 0) {
          const char c = s_[i_];
          if (c == '\'' || c == '"') read_string();
          else if (c == '`') skip_template();
          else {
            if (c == '{') ++depth;
            else if (c == '}') --depth;
            ++i_;
          }
        }
      } else {
        ++i_;
      }
    }
    ++i_;
  }
  bool regex_allowed() const {
    if (last_ == 'w') {
      static const std::set<std::string> before_expression = {"return", "typeof", "case", "do", "else",
                                                             "in", "of", "new", "delete", "void",
                                                             "throw", "yield", "await"};
      return before_expression.count(last_word_) > 0;
    }
    return last_ == '\0' || std::string("(,=:[!&|?{};+-*%<>~^").find(last_) != std::string::npos;
  }
  void skip_regex() {
    ++i_;
    bool in_class = false;
    while (i_ < s_.size() && s_[i_] != '\n') {
      const char c = s_[i_];
      if (c == '\\') {
        i_ += 2;
        continue;
      }
      ++i_;
      if (c == '[') in_class = true;
      else if (c == ']') in_class = false;
      else if (c == '/' && !in_class) break;
    }
    while (i_ < s_.size() && is_ident(s_[i_])) ++i_;  // flags
  }
  std::string read_word() {
    const size_t start = i_;
    while (i_ < s_.size() && is_ident(s_[i_])) ++i_;
    return s_.substr(start, i_ - start);
  }
  // After "import": a dynamic import, a bare import of a module, or an import clause.
  void on_import() {
    if (last_ == '.') return;  // import.meta or a member named import
    skip_space_and_comments();
    const char c = peek(0);
    if (c == '(') {
      ++i_;
      skip_space_and_comments();
      if (peek(0) == '\'' || peek(0) == '"') {
        const std::string specifier = read_string();
        skip_space_and_comments();
        if (peek(0) == ')') found_.push_back(specifier);
      }
    } else if (c == '\'' || c == '"') {
      found_.push_back(read_string());
    } else if (c != '.') {
      find_from();
    }
  }
  // After "export": only a re-export has a source ("export ... from").
  void on_export() { find_from(); }
  // Reads an import or export clause up to its "from" and the module's string. A clause holds
  // only names, braces, commas, "*" and "as"; anything else ends the search.
  void find_from() {
    while (i_ < s_.size()) {
      skip_space_and_comments();
      const char c = peek(0);
      if (is_ident(c)) {
        const size_t start = i_;
        const std::string word = read_word();
        if (word == "from") {
          skip_space_and_comments();
          if (peek(0) == '\'' || peek(0) == '"') found_.push_back(read_string());
          return;
        }
        static const std::set<std::string> declaration = {"function", "class", "const", "let", "var",
                                                          "default", "async"};
        if (declaration.count(word)) {
          i_ = start;
          return;
        }
      } else if (c == '{' || c == '}' || c == ',' || c == '*') {
        ++i_;
      } else {
        return;
      }
    }
  }

  const std::string& s_;
  size_t i_ = 0;
  char last_ = '\0';  // last significant character; 'w' after a word, 'a' after a literal
  std::string last_word_;
  std::vector<std::string> found_;
};

std::vector<std::string> imports_of(const std::string& key, const std::string& source) {
  if (ends_with(key, ".js")) return ImportScanner(source).run();
  std::vector<std::string> found;
  if (ends_with(key, ".html")) {
    static const std::regex script(R"(<script\b[^>]*\bsrc\s*=\s*(["'])([^"']+)\1)");
    // An address in the page is relative unless it says otherwise.
    for (std::sregex_iterator it(source.begin(), source.end(), script), end; it != end; ++it) {
      std::string src = (*it)[2].str();
      const bool relative = src.find(':') == std::string::npos && src[0] != '/' && src[0] != '.';
      found.push_back(relative ? "./" + src : src);
    }
  }
  return found;
}

// The development preview adapter is served only outside the application.
bool outside_application(const std::string& specifier) { return specifier.rfind("/__preview__/", 0) == 0; }

// Each import of a page file that names no page file, as "<file>: imports "<module>"".
std::vector<std::string> missing_imports(const std::map<std::string, fs::path>& files, size_t* checked) {
  std::vector<std::string> missing;
  for (const auto& [key, path] : files) {
    for (const auto& specifier : imports_of(key, read_file(path))) {
      if (outside_application(specifier)) continue;
      if (checked) ++*checked;
      const std::string target = resolve(key, specifier);
      if (target.empty() || !files.count(target)) missing.push_back(key + ": imports \"" + specifier + "\"");
    }
  }
  return missing;
}

int check_imports(const std::map<std::string, fs::path>& files) {
  size_t checked = 0;
  const auto missing = missing_imports(files, &checked);
  for (const auto& line : missing) std::cerr << line << ", which is not a page file\n";
  if (!missing.empty()) return 1;
  std::cout << "page imports: " << checked << " imports in " << files.size() << " files, all present\n";
  return 0;
}

// A page whose modules are missing would start on its splash and stop there: it is not packed.
// The usual cause is a tree whose generated page files (src/vendor, the font) were never made.
int refuse_incomplete(const std::map<std::string, fs::path>& files) {
  const auto missing = missing_imports(files, nullptr);
  if (missing.empty()) return 0;
  for (const auto& line : missing) std::cerr << "mirelo_embed: " << line << ", which is not a page file\n";
  std::cerr << "mirelo_embed: the page is incomplete; its generated files are made by scripts/setup.sh\n";
  return 1;
}

int write_table(const std::map<std::string, fs::path>& files, const fs::path& out_path,
                const std::vector<std::pair<std::string, fs::path>>& texts) {
  std::ostringstream out;
  out << "// Generated by mirelo_embed from the page folder; do not edit.\n"
         "#include \"shell/page_files.h\"\n\n"
         "namespace mirelo::page {\n\nnamespace {\n";
  std::vector<std::string> hashes;
  size_t index = 0;
  for (const auto& [key, path] : files) {
    const std::string data = read_file(path);
    if (ends_with(key, ".js")) hashes.push_back(script_hash(data));
    out << "const unsigned char file_" << index++ << "[] =";
    write_literal(out, compress(data));
    out << ";\n";
  }
  out << "}  // namespace\n\nconst PageFile kFiles[] = {\n";
  index = 0;
  for (const auto& [key, path] : files) {
    const auto original = fs::file_size(path);
    out << "    {";
    write_literal(out, key);
    out << ", file_" << index << ", sizeof(file_" << index << ") - 1, " << original
        << "},\n";
    ++index;
  }
  out << "};\nconst std::size_t kFileCount = " << files.size() << ";\n\n";
  out << "const char* const kScriptHashes[] = {\n";
  for (const auto& hash : hashes) out << "    \"" << hash << "\",\n";
  if (hashes.empty()) out << "    nullptr,\n";
  out << "};\nconst std::size_t kScriptHashCount = " << hashes.size() << ";\n";
  for (const auto& [name, path] : texts) {
    out << "\nconst char " << name << "[] =";
    write_literal(out, read_file(path));
    out << ";\n";
  }
  out << "\n}  // namespace mirelo::page\n";

  // Rewrite only on change, so an unchanged page does not relink the executable.
  const std::string text = out.str();
  if (fs::exists(out_path) && read_file(out_path) == text) return 0;
  const fs::path temporary = out_path.string() + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file) throw std::runtime_error("cannot write " + temporary.string());
  }
  fs::rename(temporary, out_path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    fs::path root, out;
    bool check = false;
    std::vector<std::pair<std::string, fs::path>> texts;
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      auto next = [&]() -> std::string {
        if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
        return argv[++i];
      };
      if (arg == "--root") root = next();
      else if (arg == "--out") out = next();
      else if (arg == "--check-imports") check = true;
      else if (arg == "--text") {
        const std::string spec = next();
        const auto equals = spec.find('=');
        if (equals == std::string::npos) throw std::runtime_error("--text wants Name=file");
        texts.emplace_back(spec.substr(0, equals), spec.substr(equals + 1));
      } else {
        throw std::runtime_error("unknown argument " + arg);
      }
    }
    if (root.empty() || !fs::is_directory(root)) throw std::runtime_error("--root must name the page folder");
    const auto files = page_files(root);
    if (check) return check_imports(files);
    if (out.empty()) throw std::runtime_error("--out is missing");
    if (refuse_incomplete(files) != 0) return 1;
    return write_table(files, out, texts);
  } catch (const std::exception& error) {
    std::cerr << "mirelo_embed: " << error.what() << "\n";
    return 1;
  }
}
