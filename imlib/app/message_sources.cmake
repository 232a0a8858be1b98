# Message contents and their JSON forms, the message module and the storage
# operations of the façade.
target_sources(zelt_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/account_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_message_content.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base64.cpp
  ${CMAKE_CURRENT_LIST_DIR}/builtin_factories.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_message_content.cpp
  ${CMAKE_CURRENT_LIST_DIR}/conversation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core_slots.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_message_content.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_message_content.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/list_forms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/media_preparation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mentioned_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_content.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_history_ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_result_adapters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_send.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_server_ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_type_registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notification_message_content.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record_conversions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/status_message_content.cpp
  ${CMAKE_CURRENT_LIST_DIR}/storage_conversations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/storage_messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/storage_values.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_message_content.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unknown_message_content.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user_define_message_content.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video_message_content.cpp
)
