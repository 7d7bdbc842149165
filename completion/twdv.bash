# bash completion for twdv
_twdv() {
  local cur prev words cword
  _init_completion || return
  local commands="help drives drive analyze defrag optimize info demo schedule"
  if [[ $cword -eq 1 ]]; then
    COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
    return
  fi
  case "${words[1]}" in
    help)
      if [[ $cword -eq 2 ]]; then
        COMPREPLY=($(compgen -W "${commands#help }" -- "$cur"))
      elif [[ ${words[2]} == drive && $cword -eq 3 ]]; then
        COMPREPLY=($(compgen -W "add remove" -- "$cur"))
      fi
      ;;
    drive)
      if [[ $cword -eq 2 ]]; then
        COMPREPLY=($(compgen -W "add remove" -- "$cur"))
      elif [[ ${words[2]} == add && $cword -eq 4 ]]; then
        _filedir
      elif [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--json --help" -- "$cur"))
      fi
      ;;
    analyze|defrag|optimize|info)
      case "$prev" in
        --map-png) _filedir png; return ;;
      esac
      if [[ $cur == -* ]]; then
        local opts="--json --help"
        [[ ${words[1]} != info ]] && opts+=" --map-png --quiet"
        [[ ${words[1]} == defrag || ${words[1]} == optimize ]] && opts+=" --fast"
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
      else
        _filedir
      fi
      ;;
    drives) COMPREPLY=($(compgen -W "--json" -- "$cur")) ;;
    schedule)
      if [[ $cword -eq 2 ]]; then
        COMPREPLY=($(compgen -W "add list remove" -- "$cur"))
      elif [[ ${words[2]} == add ]]; then
        case $cword in
          4) COMPREPLY=($(compgen -W "defrag fast-defrag optimize fast-optimize" -- "$cur")) ;;
          5) COMPREPLY=($(compgen -W "once daily weekly monthly" -- "$cur")) ;;
          6) COMPREPLY=($(compgen -W "$(date +%F)" -- "$cur")) ;;
        esac
      fi
      ;;
    demo)
      if [[ $prev == --dir ]]; then _filedir -d; else COMPREPLY=($(compgen -W "--dir" -- "$cur")); fi
      ;;
  esac
}
complete -F _twdv twdv
