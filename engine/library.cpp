// The shared engine library: everything comes from kaldera_core, linked whole;
// the version script exports only the entry point.
