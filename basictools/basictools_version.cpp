namespace Norvak {
const char* BasicToolsVersion() { return NORVAK_VERSION_TEXT; }
} // namespace Norvak
