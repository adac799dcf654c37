/*
 * Keeps one process-wide copy of the settings, which Settings reads and SetSettings overwrites.
 */
#include "xmlapi/framework/process_settings.h"

namespace xmlapi {
namespace {

ProcessSettings g_settings;

}  // namespace

const ProcessSettings& Settings() { return g_settings; }

void SetSettings(const ProcessSettings& settings) { g_settings = settings; }

}  // namespace xmlapi
