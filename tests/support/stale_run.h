// What a run that is over leaves in its extraction base, as host tests plant it: beside the
// directory, the marker with the launcher's text, which nothing holds locked any more.
#pragma once

#include <filesystem>
#include <string>

// The marker's path for an extraction directory: the directory's path and the suffix.
std::filesystem::path runMarkerOf(const std::filesystem::path& extractionDirectory);

// Writes the marker of a run that is over beside extractionDirectory, with fruitlessSweeps
// marks of sweeps that removed nothing after the text.
void plantMarkerOfRunThatIsOver(const std::filesystem::path& extractionDirectory, int fruitlessSweeps = 0);

// The marker's contents as a run that is over, seen by fruitlessSweeps sweeps that removed
// nothing, leaves them.
std::string runMarkerContents(int fruitlessSweeps);
