# Each round's winner scores 100 points, every other competitor the same percentage of the
# winner's result (100 x best time / own time; 100 x own distance or score / best). The rules
# hold at most three rounds, all counting; a tie left after them is decided by a jump of its own.
[Profile]
Name = Percentage of the best
Source = USPA Skydiver's Competition Manual, canopy piloting (national rules)
Edition = 2024
Scoring = percent-of-best
Decimals = 3
Penalty = default
Default = last
DNS = last
DNF = last
Void = rerun
Ties = shared
Counting = all
