// Reading a typical broker request into a bag, against pugixml parsing the same text alone.
// The ratio of the two shows what building the bag and checking references costs.

#include <benchmark/benchmark.h>

#include <pugixml.hpp>
#include <string_view>

#include "tellbus/property_bag.h"

namespace {

// The same document as tests/fixtures/xml/typical_request.xml (kept here so that nothing is read
// from disk while measuring).
constexpr std::string_view kTypicalRequest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<broker version=\"15.0\"><set-locale><locale>en_US"
    "</locale></set-locale><do-submit-authentication><screen><name>windows-password</name>"
    "<params><param><name>username</name><values><value>alice.example</value></values>"
    "</param><param><name>domain</name><values><value>EXAMPLE</value></values></param><param>"
    "<name>password</name><values>"
    "<value>KT1:0003:QmVhcmVyIGtleS10YWdnZWQgY2lwaGVyIHRleHQgZm9yIHRoZSBicm9rZXIgcmVxdWVzdCBiZW"
    "5jaG1hcms6IGFsaWNlLmV4YW1wbGUgLyBFWEFNUExFIC8gcGFzc3dvcmQgc3RhbmQtaW4gdmFsdWUgcGFkZGVkIHRv"
    "IGEgcmVhbGlzdGljIGxlbmd0aCBmb3IgYSBrZXktdGFnZ2VkIEFFUy1HQ00gYmxvYg=="
    "</value></values></param><param><name>remember-password</name><values><value>false"
    "</value></values></param></params></screen></do-submit-authentication><get-launch-items>"
    "<desktops><supported-protocols><protocol><name>RDP</name></protocol><protocol>"
    "<name>PCOIP</name></protocol><protocol><name>BRISQ</name></protocol>"
    "</supported-protocols></desktops><applications><supported-protocols><protocol><name>RDP"
    "</name></protocol><protocol><name>BRISQ</name></protocol></supported-protocols>"
    "</applications><environment-information>"
    "<info name=\"Device-UUID\">3f2b9c1e-7a41-4d8e-9b5a-1c6e2f0d8a77</info>"
    "<info name=\"Machine-Name\">laptop-7</info><info name=\"Type\">Linux</info>"
    "<info name=\"Client-Version\">8.12.0</info><info name=\"IP_Address\">192.0.2.41</info>"
    "</environment-information><shortcuts><client>false</client><launch-server>true"
    "</launch-server></shortcuts></get-launch-items></broker>\n";

void SetCounters(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTypicalRequest.size()));
}

// Baseline: pugixml's own parse with its default options, nothing built from the tree.
void BM_PugixmlParseOnly(benchmark::State& state) {
  for (auto _ : state) {
    pugi::xml_document document;
    pugi::xml_parse_result result =
        document.load_buffer(kTypicalRequest.data(), kTypicalRequest.size());
    benchmark::DoNotOptimize(result.status);
  }
  SetCounters(state);
}
BENCHMARK(BM_PugixmlParseOnly);

// The full read: parse, check references, and build the bag with its nested bags.
void BM_AddFromXml(benchmark::State& state) {
  for (auto _ : state) {
    CORE::PropertyBag bag;
    bool ok = bag.addFromXml(kTypicalRequest);
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("the typical request was refused");
  }
  SetCounters(state);
}
BENCHMARK(BM_AddFromXml);

}  // namespace
