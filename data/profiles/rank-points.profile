# Each round gives 1 point for first place, 2 for second and so on; the fewest points win.
[Profile]
Name = Rank points
Source = The World Games, canopy piloting
Edition = 2017
Scoring = rank-points
Decimals = 0
Penalty = default
Default = last
DNS = last
DNF = last
Void = rerun
Ties = shared
Counting = all
