# Writes the man page of subsynth with help2man: the command's --help, then a
# section per subcommand from its own --help, and the encodings' table.
#   cmake -DSUBSYNTH=<binary> -DHELP2MAN=<help2man> -DOUTPUT=<subsynth.1> -P man_page.cmake
get_filename_component(dir ${OUTPUT} DIRECTORY)
set(include ${dir}/subsynth.h2m)
set(text "[DESCRIPTION]\nsubsynth renders subtractive sounds from patch files, presets and MIDI files\ninto WAV files, tells what WAV files hold and converts them.\n")
foreach(subcommand render presets info convert)
  execute_process(COMMAND ${SUBSYNTH} ${subcommand} --help OUTPUT_VARIABLE help
                  COMMAND_ERROR_IS_FATAL ANY)
  string(TOUPPER ${subcommand} title)
  # A line that starts with a dot would be taken for a roff request.
  string(REGEX REPLACE "\n\\." "\n\\\\&." help "${help}")
  string(APPEND text "[SUBSYNTH ${title}]\n.nf\n${help}.fi\n")
endforeach()
execute_process(COMMAND ${SUBSYNTH} help encodings OUTPUT_VARIABLE encodings
                COMMAND_ERROR_IS_FATAL ANY)
string(APPEND text "[ENCODINGS]\n.nf\n${encodings}.fi\n")
string(APPEND text "[FILES]\nshare/doc/subsynth/patches.md: every key of a patch file.\n")
file(WRITE ${include} "${text}")
execute_process(
  COMMAND ${HELP2MAN} --no-info --no-discard-stderr "--name=subtractive sounds into WAV files"
          --include=${include} --output=${OUTPUT} ${SUBSYNTH}
  COMMAND_ERROR_IS_FATAL ANY)
