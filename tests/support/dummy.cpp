// Keeps the test support library non-empty while it has no other sources.
namespace kiv_test { int support_library_anchor = 0; }
