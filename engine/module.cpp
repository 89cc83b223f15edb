// Engine library identity.
namespace kelm {
const char* engineBuildVersion() { return NORVAK_VERSION_TEXT; }
} // namespace kelm
