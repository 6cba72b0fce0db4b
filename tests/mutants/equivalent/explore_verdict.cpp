# No node's id is below 0: the highest live node found from -2 reads as from -1.
explore/verdict.cpp | CRP | NodeId highest = -1; | NodeId highest = -2;
# An entry shorter than 26 characters fails the checks of its date, time and position anyway: a first size check of 20, 21 or 22 characters refuses no other entry.
explore/verdict.cpp | ROR | if (e.size() < 21 || e.back() != '\n') return false; | if (e.size() <= 21 || e.back() != '\n') return false;
explore/verdict.cpp | CRP | if (e.size() < 21 || e.back() != '\n') return false; | if (e.size() < 22 || e.back() != '\n') return false;
explore/verdict.cpp | CRP | if (e.size() < 21 || e.back() != '\n') return false; | if (e.size() < 20 || e.back() != '\n') return false;
# An entry that gets this far ends in its newline, which is no digit: the digits of the line number stop before the end either way.
explore/verdict.cpp | ROR | while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i; | while (i <= rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
