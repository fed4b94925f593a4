# Checks of the committed artwork (icons/, bar/favicon.ico); scripts/artwork regenerates it.
kelvo_test(artwork_test tests/artwork_test.cpp LIBS PkgConfig::PNG)
