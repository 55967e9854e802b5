// The Tympan executable: the speech service.
#include "Tympan/App/TympanMain.h"

int main() { return parlix::TympanMain::main(); }
