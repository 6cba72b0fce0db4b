# A guided run keeps its choice points, and their words, only for a caller that reads them; keeping them for one that does not costs time and changes no turn.
explore/sim_run.cpp | LCR | guide.keep_points = choices && choices->keep_points; | guide.keep_points = choices || choices->keep_points;
explore/sim_run.cpp | LCR | guide.words = choices && choices->words; | guide.words = choices || choices->words;
# Under the random schedule the runtime picks every turn itself and only tells the trail keeper which task ran; a trail kept when not asked for is never handed over.
explore/sim_run.cpp | LCR | } else if (mode == Mode::trail && setup.schedule == Policy::random) { | } else if (mode == Mode::trail || setup.schedule == Policy::random) {
