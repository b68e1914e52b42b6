/*
 * Wraps the service double script run through NodeChild. The constructor reads its start-up JSON
 * into a port, bases, a token and a CA, and settings() builds client settings that pin its host
 * names to loopback. https_call makes one blocking libcurl request that trusts that CA, and
 * control() and the fault and request helpers use it against the double's control base with JSON
 * bodies.
 */
#include "support/service_double.h"

#include <curl/curl.h>

#include <memory>
#include <stdexcept>

namespace mirelo::testing {

namespace {
// A missing or non-string key gives an empty string rather than an exception.
std::string text_of(const Json& info, const char* key) {
  auto found = info.find(key);
  return found != info.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Returning the full byte count tells libcurl the chunk was taken; the reply body grows with each
// chunk.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}
}  // namespace

ServiceDouble::ServiceDouble(const std::vector<std::string>& args)
    : child_(repo_dir() / "tests/double/serve.js", args) {
  const Json& info = child_.info();
  port_ = info.value("port", 0);
  origin_ = text_of(info, "origin");
  api_base_ = text_of(info, "apiBase");
  storage_domain_ = text_of(info, "storageDomain");
  token_ = text_of(info, "token");
  control_base_ = text_of(info, "controlBase");
  ca_pem_ = read_file_text(text_of(info, "caFile"));
  // The origin is "https://<domain>:<port>".
  std::string host = origin_.substr(origin_.find("://") + 3);
  web_domain_ = host.substr(0, host.rfind(':'));
  if (port_ == 0 || api_base_.empty() || ca_pem_.empty())
    throw std::runtime_error("the service double's start-up line is incomplete: " + info.dump());
}

std::string ServiceDouble::resolve_entry(const std::string& host) const {
  return host + ":" + std::to_string(port_) + ":127.0.0.1";
}

Settings ServiceDouble::settings(const std::vector<std::string>& extra_hosts) const {
  Settings s;
  s.api_base = api_base_;
  s.web_domain = web_domain_;
  s.storage_domain = storage_domain_;
  s.extra_ca_pem = ca_pem_;
  // Three hosts are always pinned to the double's one port: the web domain, the storage domain and
  // its mirelo-originals subdomain; extra_hosts add more.
  for (const std::string& host : {web_domain_, storage_domain_, "mirelo-originals." + storage_domain_})
    s.resolve.push_back(resolve_entry(host));
  for (const auto& host : extra_hosts) s.resolve.push_back(resolve_entry(host));
  return s;
}

RawReply https_call(const ServiceDouble& d, const std::string& method, const std::string& url,
                    const std::string& body, const std::vector<std::string>& headers) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) throw std::runtime_error("curl_easy_init failed");
  CURL* h = handle.get();
  RawReply reply;
  // Only the web domain gets a loopback entry for this call.
  curl_slist* resolve = curl_slist_append(nullptr, d.resolve_entry(d.web_domain()).c_str());
  curl_slist* list = nullptr;
  for (const auto& line : headers) list = curl_slist_append(list, line.c_str());
  // CURL_BLOB_COPY makes libcurl keep its own copy of the PEM.
  curl_blob ca{const_cast<char*>(d.ca_pem().data()), d.ca_pem().size(), CURL_BLOB_COPY};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
  curl_easy_setopt(h, CURLOPT_RESOLVE, resolve);
  // An empty proxy string keeps proxy environment variables from redirecting the call; NOSIGNAL
  // keeps libcurl from using signals when tests call from several threads.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // An empty POST still gets an explicit zero-length body.
  if (!body.empty() || method == "POST") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
  CURLcode code = curl_easy_perform(h);
  // The status is read even when the transfer failed, and both lists are freed before any throw.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(list);
  curl_slist_free_all(resolve);
  if (code != CURLE_OK) throw std::runtime_error(std::string("control call failed: ") + curl_easy_strerror(code));
  return reply;
}

Json ServiceDouble::control(const std::string& method, const std::string& path, const Json& body) const {
  RawReply reply = https_call(*this, method, control_base_ + path, body.is_null() ? "" : body.dump(),
                              {"Content-Type: application/json"});
  // Any status of 400 or more throws with the body; an empty success body gives a null Json, and
  // any other body must parse.
  if (reply.status >= 400)
    throw std::runtime_error("control " + path + " answered " + std::to_string(reply.status) + ": " + reply.body);
  if (reply.body.empty()) return nullptr;
  return Json::parse(reply.body);
}

void ServiceDouble::fault(const std::string& route, const Json& steps, const std::string& match) const {
  Json body = {{"route", route}, {"steps", steps}};
  // match is sent only when non-empty.
  if (!match.empty()) body["match"] = match;
  control("POST", "/faults", body);
}
// These send an empty JSON object rather than no body.
void ServiceDouble::clear_faults() const { control("POST", "/faults/clear", Json::object()); }
Json ServiceDouble::requests() const { return control("GET", "/requests"); }
void ServiceDouble::clear_requests() const { control("POST", "/requests/clear", Json::object()); }

}  // namespace mirelo::testing
