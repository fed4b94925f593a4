# A copy of the configuration data with another version in identity.json (the test build's next release).
# Run as: cmake -DSOURCE=<appconfig> -DDEST=<copy> -DVERSION=<x.y.z> -P appconfig_with_version.cmake
file(REMOVE_RECURSE "${DEST}")
file(COPY "${SOURCE}/" DESTINATION "${DEST}")
file(READ "${DEST}/identity.json" identity)
string(JSON identity SET "${identity}" version "\"${VERSION}\"")
file(WRITE "${DEST}/identity.json" "${identity}\n")
