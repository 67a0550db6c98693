// Load and unload counts of the test plug-ins, exported from the test
// executable so the plug-ins' constructors and destructors can reach them.
extern "C" {
int icvkit_plugin_sym_loads = 0;
int icvkit_plugin_sym_unloads = 0;
int icvkit_plugin_nosym_loads = 0;
int icvkit_plugin_nosym_unloads = 0;
}
