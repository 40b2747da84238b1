// The source of the small PE32 and PE32+ images that the image-information tests read.
extern "C" {

int FixtureCounter = 7;
int *FixtureCounterAddress = &FixtureCounter;
const char FixtureText[] = "fixture";

int FixtureEntry() { return *FixtureCounterAddress + FixtureText[0]; }
}
