# The sum of a competitor's run times ranks them (fewest seconds first); a competitor with
# fewer finished runs ranks after all with more. Penalty seconds are added to the run's time.
[Profile]
Name = Sum of times
Source = Sum of N run times, as luge and bobsleigh rank
Edition = 2024
Scoring = sum-of-times
Decimals = 3
Penalty = add-time
Default = last
DNS = last
DNF = last
Void = rerun
Ties = shared
Counting = all
