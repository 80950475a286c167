// Fuzz target for the installer's resource editor: the input is a module file, damaged in any
// way; the editor either refuses it or gives an image that reads again, whose sections lie
// inside the file, and that the same edits accept a second time. Seeds: the small hand-made
// image of the unit tests, with and without a relocation section behind the resources.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pack/module_resources.h"
#include "pack/pe_image.h"
#include "pack/sfx_assembly.h"
#include "tests/support/mini_pe.h"
#include "fuzz/seed_files.h"

namespace {

using kiv_fuzz::write_seed;

using namespace kiv;

ModuleEdits* edits = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  edits = new ModuleEdits;
  const char* error = nullptr;
  std::vector<uint8_t> ico = kiv_test::mini_ico({16, 32});
  if (!edits->set_icon(ico.data(), ico.size(), &error) ||
      !edits->add_version(u"ProductVersion", u"1.2.3.4", &error) ||
      !edits->add_version(u"ProductName", u"Fuzz", &error) ||
      !edits->set_execution_level("highestAvailable", &error))
    std::abort();
  if (const char* seeds = std::getenv("KIV_SEED_DIR")) {
    write_seed(seeds, "plain", kiv_test::mini_pe());
    write_seed(seeds, "relocs", kiv_test::mini_pe({.relocs_after = true}));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteArray out;
  const char* error = nullptr;
  if (!edits->apply(data, size, out, &error)) {
    if (!error || !*error) std::abort();  // a refusal always says why
    return 0;
  }
  PeImage image;
  if (!parse_pe_image(out.data(), out.size(), &image, &error)) {
    std::fprintf(stderr, "the edited image does not read: %s\n", error);
    std::abort();
  }
  for (const PeSection& s : image.sections)
    if (s.raw_size && static_cast<uint64_t>(s.raw_pointer) + s.raw_size > out.size()) std::abort();
  ByteArray again;
  if (!edits->apply(out.data(), out.size(), again, &error)) {
    std::fprintf(stderr, "the edited image was refused: %s\n", error);
    std::abort();
  }
  return 0;
}
